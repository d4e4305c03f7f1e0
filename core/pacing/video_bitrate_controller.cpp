#include "core/pacing/video_bitrate_controller.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {

VideoBitrateController::VideoBitrateController(std::int64_t bitrate) : bitrate_(std::clamp(bitrate, floor, cap)) {}

void VideoBitrateController::update(double pressure, double now) {
    if (!std::isfinite(pressure) || pressure < 0) return;
    const auto sinceLast = [&] { return now - *lastAdjustment_; };
    if (pressure >= 0.15 && (!lastAdjustment_ || sinceLast() >= 0.25)) {
        bitrate_ = pressure >= 0.5 ? bitrate_ / 2 : bitrate_ * 3 / 4;
        bitrate_ = std::max(bitrate_, floor);
        lastAdjustment_ = now;
        return;
    }
    if (pressure < 0.08 && (!lastAdjustment_ || sinceLast() >= 1.0)) {
        bitrate_ = std::min(bitrate_ + step, cap);
        lastAdjustment_ = now;
    }
}

}  // namespace orvia
