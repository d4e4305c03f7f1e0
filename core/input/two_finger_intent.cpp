/*
 * Tests for zoom before scroll, so a gesture that meets both conditions counts as a zoom.
 */
#include "core/input/two_finger_intent.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {
namespace {

constexpr double minimumZoomSpan = 12;
constexpr double minimumScrollPan = 5;

}  // namespace

TwoFingerIntent classifyTwoFingerIntent(double startSpan, double currentSpan, double pan) {
    if (std::isfinite(startSpan) && std::isfinite(currentSpan) && std::isfinite(pan) &&
        startSpan >= minimumZoomSpan) {
        const double change = std::abs(currentSpan - startSpan);
        // From a start span of 200 the change must reach 12 points, and with a pan of 10 it must
        // also exceed 13.
        if (change >= std::max(0.06 * startSpan, 8.0) && change > 1.3 * pan) return TwoFingerIntent::zoom;
    }
    if (std::isfinite(pan) && pan >= minimumScrollPan) return TwoFingerIntent::scroll;
    return TwoFingerIntent::pending;
}

}  // namespace orvia
