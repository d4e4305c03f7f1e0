#pragma once
// How a zoomed view scrolls along one axis to keep the cursor in sight.

namespace orvia {

struct ViewportGeometry {
    ViewportGeometry() = delete;

    // Share of the view's length kept between the cursor and the view's edge.
    static constexpr double marginShare = 0.22;

    // The new view origin for a cursor at `position`, a view at `origin` of
    // `viewLength`, over content of `contentLength` (all in content units).
    // The view moves only when the cursor comes within the margin of an edge,
    // and stays inside the content; 0 when the content fits in the view or an
    // input is not usable.
    static double follow(double position, double origin, double viewLength, double contentLength);
};

}  // namespace orvia
