/*
 * Keeps the send time of each unacknowledged frame, from which it derives round trips and detects
 * a stall.
 */
#include "core/pacing/video_delivery_monitor.hpp"

#include <algorithm>

namespace orvia {

void VideoDeliveryMonitor::record(const VideoAcknowledgement& frame, double sentAt) {
    outstanding_[frame] = sentAt;
}

std::optional<double> VideoDeliveryMonitor::acknowledge(const VideoAcknowledgement& frame, double now) {
    const auto it = outstanding_.find(frame);
    // An unknown or repeated acknowledgement does not count as progress for isStalled().
    if (it == outstanding_.end()) return std::nullopt;
    const double sentAt = it->second;
    outstanding_.erase(it);
    lastAcknowledgedAt_ = now;
    const double roundTrip = now - sentAt;
    return roundTrip > 0 ? roundTrip : 0.0;  // also 0 for NaN
}

bool VideoDeliveryMonitor::isStalled(double now, double threshold) const {
    if (outstanding_.empty()) return false;
    const double oldest =
        std::min_element(outstanding_.begin(), outstanding_.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->second;
    // An acknowledgement restarts the wait: with the oldest frame sent at 10, one at 12 and a
    // threshold of 1, the stall begins after 13.
    const double reference = std::max(oldest, lastAcknowledgedAt_.value_or(oldest));
    return now - reference > threshold;
}

}  // namespace orvia
