#pragma once
#include <cstdint>
#include <limits>

namespace orvia {

// Counts multi-clicks: presses close in time and place continue a sequence.
// Times are seconds of a monotonic clock passed in by the caller; distances
// are in points.
struct MouseClickSequence {
    // Farthest a press or a move may be from the last click and still continue
    // the sequence.
    static constexpr double slop = 4;

    double lastTime = -std::numeric_limits<double>::infinity();
    double lastX = 0;
    double lastY = 0;
    std::int64_t count = 0;

    // Registers a press at (x, y) and returns its click count: one more than
    // before when it comes no earlier than the last click, at most `interval`
    // after it and at most 4 points from it; otherwise 1.
    std::int64_t registerClick(double x, double y, double time, double interval);

    // Moving more than 4 points from the last click ends the sequence.
    void moved(double x, double y);

    // Ends the sequence; the last point is kept.
    void reset();
};

}  // namespace orvia
