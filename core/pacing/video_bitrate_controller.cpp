#include "core/pacing/video_bitrate_controller.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {
namespace {

// A latency of this many seconds or more means frames queue up on the way:
// lower the bitrate.
constexpr double congestedPressure = 0.15;
// From this latency on, the queue grows fast enough that only halving the
// bitrate drains it quickly; below it a quarter less is enough.
constexpr double severePressure = 0.5;
// Below this latency the link has room to spare: raise the bitrate. The
// band up to `congestedPressure` holds the rate steady, so that it does not
// swing between the two.
constexpr double idlePressure = 0.08;
// A lowered rate shows in the acknowledgements only after a few frames;
// decreases closer together would act on a latency that is already out of
// date and cut too deep.
constexpr double decreaseSpacing = 0.25;
// Increases are slower than decreases: probing for bandwidth may overshoot,
// and an overshoot costs latency at once.
constexpr double increaseSpacing = 1.0;

}  // namespace

VideoBitrateController::VideoBitrateController(std::int64_t bitrate) : bitrate_(std::clamp(bitrate, floor, cap)) {}

void VideoBitrateController::update(double pressure, double now) {
    if (!std::isfinite(pressure) || pressure < 0) return;
    const auto sinceLast = [&] { return now - *lastAdjustment_; };
    if (pressure >= congestedPressure && (!lastAdjustment_ || sinceLast() >= decreaseSpacing)) {
        bitrate_ = pressure >= severePressure ? bitrate_ / 2 : bitrate_ * 3 / 4;
        bitrate_ = std::max(bitrate_, floor);
        lastAdjustment_ = now;
        return;
    }
    if (pressure < idlePressure && (!lastAdjustment_ || sinceLast() >= increaseSpacing)) {
        bitrate_ = std::min(bitrate_ + step, cap);
        lastAdjustment_ = now;
    }
}

}  // namespace orvia
