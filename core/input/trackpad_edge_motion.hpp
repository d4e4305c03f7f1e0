#pragma once

namespace orvia {

// Automatic scrolling while a drag nears the edges of the phone's view.
// Lengths in points, velocities in points a second, times in seconds.
struct TrackpadEdgeMotion {
    TrackpadEdgeMotion() = delete;

    static constexpr double maximumVelocity = 600;

    // The scroll velocity for a finger at `position` along a view of
    // `length`: negative near the start, positive near the end, growing to
    // 600 at the edge; 0 in the middle, for a view shorter than 60 points or
    // for non-finite inputs.
    static double edgeVelocity(double position, double length);

    // The scroll for `elapsed` seconds (at most 0.1 counted) of an overshoot
    // past the edge, against the overshoot's direction; 0 for an overshoot of
    // at most 4 points or non-finite inputs.
    static double step(double overshoot, double elapsed);

    // The scroll for `elapsed` seconds (at most 0.05 counted) at `velocity`
    // held within -600...600; 0 for non-finite inputs or no elapsed time.
    static double clampedStep(double velocity, double elapsed);
};

}  // namespace orvia
