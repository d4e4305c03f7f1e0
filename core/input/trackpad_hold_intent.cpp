/*
 * Keeps an anchor point and a deadline for a resting finger. The constructor picks the wait from
 * the phase, a large enough move restarts it from the new point, and the caller asks for the time
 * left. Nothing fires by itself here.
 */
#include "core/input/trackpad_hold_intent.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvia {
namespace {

constexpr double initialHoldTolerance = 3;
constexpr double pauseTolerance = 10;

}  // namespace

TrackpadHoldIntent::TrackpadHoldIntent(double x, double y, double now, Phase phase, double requestedPause)
    : x(x),
      y(y),
      duration(phase == Phase::initialHold ? initialHoldDuration : clampedPause(requestedPause)),
      phase(phase) {
    const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(now);
    // An infinite deadline makes remaining() return nothing, so such a hold does not run out.
    deadline = finite ? now + duration : std::numeric_limits<double>::infinity();
}

double TrackpadHoldIntent::clampedPause(double pause) {
    if (!std::isfinite(pause)) return defaultPauseDuration;
    return std::clamp(pause, pauseDurationRange.first, pauseDurationRange.second);
}

bool TrackpadHoldIntent::move(double newX, double newY, double now) {
    if (!std::isfinite(newX) || !std::isfinite(newY) || !std::isfinite(now)) return false;
    const double tolerance = phase == Phase::initialHold ? initialHoldTolerance : pauseTolerance;
    // Smaller moves leave the anchor in place, so slow drift still adds up to the tolerance. The
    // negated comparison also rejects the NaN distance that a NaN anchor gives.
    if (!(std::hypot(newX - x, newY - y) >= tolerance)) return false;
    x = newX;
    y = newY;
    deadline = now + duration;
    return true;
}

std::optional<double> TrackpadHoldIntent::remaining(double now) const {
    if (!std::isfinite(deadline) || !std::isfinite(now)) return std::nullopt;
    return std::max(deadline - now, 0.0);
}

}  // namespace orvia
