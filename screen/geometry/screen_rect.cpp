/*
 * Compares two frames by their left and top edges and absolute sizes, so a rectangle of negative
 * width matches its positive twin.
 */
#include "screen/geometry/screen_rect.hpp"

#include <cmath>

namespace orvia {
namespace {

constexpr double frameTolerance = 2;

bool close(double a, double b) { return std::abs(a - b) < frameTolerance; }

}  // namespace

bool framesMatch(const ScreenRect& a, const ScreenRect& b) {
    return close(a.minX(), b.minX()) && close(a.minY(), b.minY()) && close(std::abs(a.width), std::abs(b.width)) &&
           close(std::abs(a.height), std::abs(b.height));
}

}  // namespace orvia
