/*
 * Checks a cursor picture's bounds and reports the same error whichever one fails; the PNG bytes
 * are counted, not decoded.
 */
#include "core/records/screen_cursor.hpp"

#include <cmath>

#include "core/orvia_error.hpp"

namespace orvia {
namespace {

bool sideInRange(double side) {
    return std::isfinite(side) && side >= SystemCursorImage::minimumSide && side <= SystemCursorImage::maximumSide;
}

}  // namespace

void SystemCursorImage::validate() const {
    // The hot spot is measured against the sides: with a width of 32, `hotspotX` may be 0 to 32.
    const bool valid = !png.empty() && png.size() <= maximumPngSize &&   //
                       sideInRange(width) && sideInRange(height) &&      //
                       std::isfinite(hotspotX) && std::isfinite(hotspotY) &&
                       hotspotX >= 0 && hotspotX <= width && hotspotY >= 0 && hotspotY <= height;
    if (!valid) throw OrviaError::invalid("Invalid system cursor image.");
}

}  // namespace orvia
