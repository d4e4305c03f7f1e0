/*
 * Computes scroll speeds and distances for drags near or past the view's edges, keeping no state
 * between calls. Speeds add a linear and a quadratic term, so they start gently and rise steeply.
 * Capping the elapsed time keeps a late call from causing a large jump.
 */
#include "core/input/trackpad_edge_motion.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {
namespace {

constexpr double minimumMotionLength = 60;
constexpr double overshootDeadZone = 4;
constexpr double overshootRange = 72;

}  // namespace

double TrackpadEdgeMotion::edgeVelocity(double position, double length) {
    if (!std::isfinite(position) || !std::isfinite(length) || length < minimumMotionLength) return 0;
    // A length of 100 gives a zone of 30 points, 150 gives 36 and 400 gives 72.
    const double zone = std::min(std::max(0.22 * length, std::min(0.3 * length, 36.0)), 72.0);
    double distance = 0;
    double sign = 0;
    if (position < zone) {
        distance = position;
        sign = -1;
    } else if (position > length - zone) {
        distance = length - position;
        sign = 1;
    } else {
        return 0;
    }
    const double g = std::clamp((zone - std::max(distance, 0.0)) / zone, 0.0, 1.0);
    // Halfway into the zone g is 0.5, which gives 127.5 + 45 = 172.5 points a second.
    return sign * std::min(510 * g * g + 90 * g, maximumVelocity);
}

double TrackpadEdgeMotion::step(double overshoot, double elapsed) {
    if (!std::isfinite(overshoot) || std::abs(overshoot) <= overshootDeadZone) return 0;
    if (!std::isfinite(elapsed) || !(elapsed > 0)) return 0;
    const double c = (std::min(std::abs(overshoot), overshootRange) - overshootDeadZone) /
                     (overshootRange - overshootDeadZone);
    // An overshoot of 38 points gives c = 0.5 and a speed of 480; from 72 points on it stays at
    // 1800.
    const double speed = 120 * c + 1680 * c * c;
    return -std::copysign(1.0, overshoot) * speed * std::min(elapsed, 0.1);
}

double TrackpadEdgeMotion::clampedStep(double velocity, double elapsed) {
    if (!std::isfinite(velocity) || !std::isfinite(elapsed) || !(elapsed > 0)) return 0;
    return std::clamp(velocity, -maximumVelocity, maximumVelocity) * std::min(elapsed, 0.05);
}

}  // namespace orvia
