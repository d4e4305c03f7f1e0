#pragma once
#include <optional>
#include <unordered_map>

#include "core/records/screen_acknowledgement.hpp"

namespace orvia {

// Send time of every unacknowledged frame, the round trip of each
// acknowledgement and the stall test. Times are seconds of system uptime,
// passed in by the caller; the owner serialises access.
class VideoDeliveryMonitor {
public:
    // Remembers when a frame was sent, replacing an earlier time for it.
    void record(const VideoAcknowledgement& frame, double sentAt);
    // The round trip (never negative; 0 when not a number) of a known frame,
    // or nothing for an unknown or repeated acknowledgement.
    std::optional<double> acknowledge(const VideoAcknowledgement& frame, double now);
    // True when frames are outstanding and neither the oldest of them nor the
    // last acknowledgement lies within `threshold` seconds of `now`.
    bool isStalled(double now, double threshold) const;

    const std::unordered_map<VideoAcknowledgement, double>& outstanding() const { return outstanding_; }
    std::optional<double> lastAcknowledgedAt() const { return lastAcknowledgedAt_; }

private:
    std::unordered_map<VideoAcknowledgement, double> outstanding_;
    std::optional<double> lastAcknowledgedAt_;
};

}  // namespace orvia
