#pragma once
#include <algorithm>

namespace orvia {

// A rectangle of the desktop in screen points, origin at the top left of the
// main display. A negative width or height extends to the left or upwards.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }

    // Whether the point lies inside; the right and bottom edges are outside,
    // so an empty rectangle holds no point.
    bool contains(double px, double py) const {
        return px >= minX() && px < maxX() && py >= minY() && py < maxY();
    }

    bool operator==(const ScreenRect&) const = default;
};

// Whether two window frames agree within 2 points in origin and size (a
// difference of exactly 2 does not); a value that is not a number never
// agrees.
bool framesMatch(const ScreenRect& a, const ScreenRect& b);

}  // namespace orvia
