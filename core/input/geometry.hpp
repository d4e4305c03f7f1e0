#pragma once
#include <optional>

namespace orvia {

// The phone's mapping between its view and the shared picture. Pure functions;
// non-finite or non-positive sizes give the neutral results documented below.
struct Geometry {
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };

    // The content's size scaled, keeping its proportions, to the largest size
    // that fits in the bounds; (0, 0) unless all four are positive and finite.
    static Size aspectFit(double boundsWidth, double boundsHeight, double contentWidth, double contentHeight);

    // The point of a view that shows the content aspect-fitted and centred, as
    // a position in the content (0...1 on each axis); nothing when it lies in
    // the letterbox bars or outside the view, or when a size is not positive.
    static std::optional<Point> normalizedPoint(double pointX, double pointY, double viewWidth, double viewHeight,
                                                double contentWidth, double contentHeight);

    // A normalised point moved by a translation in points, where `width`
    // points show the whole content width, `aspect` is the content's width
    // over its height and `zoom` (at least 1) magnifies the view. The result
    // is held within 0...1; invalid arguments leave the point unchanged.
    static Point dragPoint(double x, double y, double dx, double dy, double width, double aspect, double zoom);
};

}  // namespace orvia
