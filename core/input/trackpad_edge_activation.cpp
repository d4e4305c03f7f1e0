/*
 * Decides from successive finger positions whether edge scrolling runs, keeping its state between
 * calls. The sign of TrackpadEdgeMotion::edgeVelocity tells which edge zone the finger is in, if
 * any. While idle, travel is measured from the reference point; while active, pulling back is
 * measured from the peak.
 */
#include "core/input/trackpad_edge_activation.hpp"

#include <cmath>

#include "core/input/trackpad_edge_motion.hpp"

namespace orvia {
namespace {

constexpr double minimumActivationLength = 60;
constexpr double pullBack = 8;
constexpr double startTravel = 3;

}  // namespace

bool TrackpadEdgeActivation::update(double position, double origin, double length) {
    if (!std::isfinite(position) || !std::isfinite(origin) || !std::isfinite(length) || length < minimumActivationLength) {
        *this = TrackpadEdgeActivation();
        return false;
    }
    const double velocity = TrackpadEdgeMotion::edgeVelocity(position, length);
    // Zero velocity also gives 1 here, so the code below tests velocity itself before relying on
    // the edge.
    const double edge = velocity < 0 ? -1 : 1;

    if (active) {
        if ((position - peak) * direction > 0) peak = position;
        const bool pulledBack = (position - peak) * direction <= -pullBack;
        const bool otherEdge = velocity != 0 && edge != direction;
        if (!pulledBack && !otherEdge) return true;
        active = false;
        direction = velocity == 0 ? 0 : edge;
        // Starting again takes 3 points of travel from here, not from the drag's origin.
        reference = position;
        return false;
    }

    if (velocity == 0) {
        *this = TrackpadEdgeActivation();
        return false;
    }
    if (direction != edge || !reference) {
        direction = edge;
        reference = origin;
    }
    const double travel = (position - *reference) * direction;
    if (travel >= startTravel) {
        active = true;
        peak = position;
        return true;
    }
    // The reference follows a retreating finger, so a later push towards the edge counts from the
    // turning point.
    if (travel <= -startTravel) reference = position;
    return false;
}

}  // namespace orvia
