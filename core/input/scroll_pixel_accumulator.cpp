/*
 * Adds each clamped delta to the carried remainder and splits the sum, so that slow scrolling
 * builds up to whole steps instead of being lost.
 */
#include "core/input/scroll_pixel_accumulator.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {
namespace {

constexpr double maximumDelta = 1000;

}  // namespace

ScrollPixelAccumulator::Step ScrollPixelAccumulator::add(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return {};
    const double totalX = std::clamp(dx, -maximumDelta, maximumDelta) + x;
    const double totalY = std::clamp(dy, -maximumDelta, maximumDelta) + y;
    // Truncation works alike in both directions: a total of -1.5 steps -1 and carries -0.5.
    const double wholeX = std::trunc(totalX);
    const double wholeY = std::trunc(totalY);
    x = totalX - wholeX;
    y = totalY - wholeY;
    return {static_cast<std::int32_t>(wholeX), static_cast<std::int32_t>(wholeY)};
}

}  // namespace orvia
