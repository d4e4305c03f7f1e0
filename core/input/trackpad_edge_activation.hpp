#pragma once
#include <optional>

namespace orvia {

// Whether edge scrolling runs for a drag along one axis of the phone's view.
// It starts once the finger, inside an edge zone, has gone 3 points further
// towards that edge, and stops when the finger pulls back 8 points from the
// farthest point it reached or enters the opposite zone.
struct TrackpadEdgeActivation {
    bool active = false;
    double direction = 0;  // -1 towards the start, +1 towards the end, 0 undecided
    std::optional<double> reference;
    double peak = 0;

    // Takes the finger's `position`, where the drag began (`origin`) and the
    // view's `length`; returns whether edge scrolling is active. Non-finite
    // inputs or a view shorter than 60 points reset it.
    bool update(double position, double origin, double length);

    bool operator==(const TrackpadEdgeActivation&) const = default;
};

}  // namespace orvia
