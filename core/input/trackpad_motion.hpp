#pragma once

namespace orvia {

// Finger travel on the phone's trackpad past a dead zone: nothing moves until
// the finger leaves a circle of `allowance` points around where it touched
// down; from then on every movement counts in full.
struct TrackpadMotion {
    struct Delta {
        double dx = 0;
        double dy = 0;
        bool operator==(const Delta&) const = default;
    };

    bool hasMoved = false;
    double originX = 0;
    double originY = 0;
    double previousX = 0;
    double previousY = 0;
    double allowance = 0;

    TrackpadMotion(double x, double y, double allowance)
        : originX(x), originY(y), previousX(x), previousY(y), allowance(allowance) {}

    // The travel to (x, y) since the previous point; the first travel out of
    // the dead zone counts only its part beyond the zone.
    Delta delta(double x, double y);
};

}  // namespace orvia
