#pragma once
#include <cstdint>
#include <optional>

namespace orvia {

// The target encoder bitrate and its adjustment rule: a latency pressure of
// 0.15 s or more lowers it (at most every 0.25 s), one below 0.08 s raises it
// (at most every second). Times are seconds of system uptime.
class VideoBitrateController {
public:
    // The lowest rate, bit/s: below it a screen of text turns unreadable.
    static constexpr std::int64_t floor = 3'000'000;
    // The highest rate, bit/s: more adds nothing visible to a 1080p screen at
    // 60 frames a second, and only fills the link.
    static constexpr std::int64_t cap = 16'000'000;
    // One increase, bit/s: small, so that probing for room costs little.
    static constexpr std::int64_t step = 500'000;

    explicit VideoBitrateController(std::int64_t bitrate = floor);

    void update(double pressure, double now);

    std::int64_t bitrate() const { return bitrate_; }
    std::optional<double> lastAdjustment() const { return lastAdjustment_; }

private:
    std::int64_t bitrate_;
    std::optional<double> lastAdjustment_;
};

}  // namespace orvia
