#pragma once
#include <cstdint>
#include <unordered_set>

#include "core/records/screen_acknowledgement.hpp"

namespace orvia {

// Frame credits of live video: how many frames may be reserved for encoding or
// be in flight, and which sent frames are still unacknowledged. A plain value:
// no clock, no lock; its owner serialises access.
class VideoFrameWindow {
public:
    static constexpr std::int64_t initialLimit = 2;
    static constexpr std::int64_t minimumLimit = 6;  // after the first adjustment
    static constexpr std::int64_t maximumLimit = 8;

    // Takes a credit when `count` is below `limit`.
    bool reserve();
    // Gives back a credit whose picture produced no frame; never below the
    // number of frames still unacknowledged.
    void release();
    // Remembers a sent frame; its credit was taken by `reserve`.
    void track(const VideoAcknowledgement& frame);
    // True when the frame was unacknowledged; then its credit returns.
    bool acknowledge(const VideoAcknowledgement& frame);
    // Derives the limit from the frame rate and the latency in seconds.
    void adjust(std::int64_t framesPerSecond, double latency);

    std::int64_t count() const { return count_; }
    std::int64_t limit() const { return limit_; }
    const std::unordered_set<VideoAcknowledgement>& sent() const { return sent_; }

private:
    std::int64_t count_ = 0;
    std::int64_t limit_ = initialLimit;
    std::unordered_set<VideoAcknowledgement> sent_;
};

}  // namespace orvia
