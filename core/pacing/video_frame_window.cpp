/*
 * Counts video frames against a limit: `reserve` takes a credit, then `track` holds the sent frame
 * until `acknowledge` returns the credit, or `release` returns it when nothing was sent.
 */
#include "core/pacing/video_frame_window.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {

bool VideoFrameWindow::reserve() {
    if (count_ >= limit_) return false;
    ++count_;
    return true;
}

void VideoFrameWindow::release() {
    count_ = std::max(count_ - 1, static_cast<std::int64_t>(sent_.size()));
}

void VideoFrameWindow::track(const VideoAcknowledgement& frame) { sent_.insert(frame); }

bool VideoFrameWindow::acknowledge(const VideoAcknowledgement& frame) {
    if (sent_.erase(frame) == 0) return false;
    count_ = std::max<std::int64_t>(count_ - 1, 0);
    return true;
}

void VideoFrameWindow::adjust(std::int64_t framesPerSecond, double latency) {
    if (!std::isfinite(latency) || latency < 0) return;
    const auto fps = static_cast<double>(std::clamp<std::int64_t>(framesPerSecond, 1, 60));
    // Capping at one second also keeps the product small enough for the integer cast.
    const double bounded = std::min(latency, 1.0);
    const auto frames = static_cast<std::int64_t>(std::ceil(fps * bounded));
    // For example, 30 fps at 0.15 s gives 4.5, rounded up to 5, so the limit is 7.
    limit_ = std::min(std::max(frames + 2, minimumLimit), maximumLimit);
}

}  // namespace orvia
