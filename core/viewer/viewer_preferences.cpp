/*
 * Repairs zoom and centre in a copy; the finiteness test must precede std::clamp, which returns
 * NaN unchanged because both of its comparisons are false.
 */
#include "core/viewer/viewer_preferences.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {
namespace {

double inRange(double value, double fallback, double low, double high) {
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value, low, high);
}

}  // namespace

ViewerPreferences ViewerPreferences::normalized() const {
    ViewerPreferences copy = *this;
    copy.zoom = inRange(zoom, 1.0, minimumZoom, maximumZoom);
    copy.centerX = inRange(centerX, 0.5, 0.0, 1.0);
    copy.centerY = inRange(centerY, 0.5, 0.0, 1.0);
    return copy;
}

}  // namespace orvia
