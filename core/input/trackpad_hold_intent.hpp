#pragma once
#include <optional>
#include <utility>

namespace orvia {

// Press-and-hold detection on the phone's trackpad: the hold fires at
// `deadline` unless the finger travels the phase's tolerance first, which
// restarts the wait from the new point. Times are seconds of a monotonic
// clock, lengths points.
struct TrackpadHoldIntent {
    enum class Phase {
        initialHold,         // a finger just touched down
        pauseAfterMovement,  // a finger rests after moving
    };

    static constexpr double initialHoldDuration = 0.4;
    static constexpr double defaultPauseDuration = 3;
    static constexpr std::pair<double, double> pauseDurationRange{3, 10};

    double x = 0;
    double y = 0;
    double deadline = 0;  // +infinity when the start was not finite
    double duration = 0;
    Phase phase = Phase::initialHold;

    // `requestedPause` matters only for `pauseAfterMovement`.
    TrackpadHoldIntent(double x, double y, double now, Phase phase, double requestedPause = defaultPauseDuration);

    // `pause` held within 3...10 seconds; a non-finite pause gives 3.
    static double clampedPause(double pause);

    // Restarts the wait at (x, y) when the finger moved at least 3 points
    // (initial hold) or 10 points (pause after movement) and returns true;
    // otherwise, or with a non-finite input, changes nothing.
    bool move(double x, double y, double now);

    // Seconds left until the hold fires, never below 0; nothing when `now` or
    // the deadline is not finite.
    std::optional<double> remaining(double now) const;
};

}  // namespace orvia
