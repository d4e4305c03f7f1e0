#pragma once

namespace orvia {

// The drag travel that the phone sends as `dragOffsetX` and `dragOffsetY`:
// finger travel in points turned into multiples of the picture's width and
// height, held within -16...16.
struct TrackpadDragMotion {
    static constexpr double limit = 16;

    double x = 0;
    double y = 0;
    double width = 0;   // points that show the whole picture width
    double aspect = 0;  // the picture's width over its height
    double zoom = 1;    // at least 1

    TrackpadDragMotion(double width, double aspect, double zoom);

    // Adds a travel of (dx, dy) points; changes nothing unless the travel,
    // the zoom, the width and the aspect are finite and the width and aspect
    // positive.
    void apply(double dx, double dy);
};

}  // namespace orvia
