/*
 * Counts successive presses by comparing each with the one before it. Every press becomes the new
 * reference, while moving too far or a reset makes the next press count as 1.
 */
#include "core/input/mouse_click_sequence.hpp"

#include <cmath>

namespace orvia {
namespace {

// Any finite time is infinitely later than this, so no finite interval can continue from it.
constexpr double neverClicked = -std::numeric_limits<double>::infinity();

}  // namespace

std::int64_t MouseClickSequence::registerClick(double x, double y, double time, double interval) {
    // Distance is measured from the previous press, not the first: presses at x = 0, 3 and 6 can
    // count 1, 2, 3.
    const bool continues =
        time >= lastTime && time - lastTime <= interval && std::hypot(x - lastX, y - lastY) <= slop;
    count = continues ? count + 1 : 1;
    lastTime = time;
    lastX = x;
    lastY = y;
    return count;
}

void MouseClickSequence::moved(double x, double y) {
    if (std::hypot(x - lastX, y - lastY) > slop) {
        lastTime = neverClicked;
        count = 0;
    }
}

void MouseClickSequence::reset() {
    lastTime = neverClicked;
    count = 0;
}

}  // namespace orvia
