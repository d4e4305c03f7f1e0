/*
 * Adds up scrolled pixels per axis and takes whole steps out, leaving the rest.
 */
#include "platform/x11/wheel_steps.hpp"

#include <cmath>

namespace orvia::x11 {

namespace {

std::int32_t take(double& pixels) {
    // Truncation goes towards zero: -120 pixels give -2 steps and leave -20.
    const double steps = std::trunc(pixels / WheelSteps::pixelsPerStep);
    pixels -= steps * WheelSteps::pixelsPerStep;
    return static_cast<std::int32_t>(steps);
}

}  // namespace

WheelSteps::Steps WheelSteps::add(std::int32_t dx, std::int32_t dy) {
    x_ += dx;
    y_ += dy;
    return Steps{take(y_), take(x_)};
}

}  // namespace orvia::x11
