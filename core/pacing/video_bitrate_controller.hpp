#pragma once
#include <cstdint>
#include <optional>

namespace orvia {

// The target encoder bitrate and its adjustment rule: a latency pressure of
// 0.15 s or more lowers it (at most every 0.25 s), one below 0.08 s raises it
// (at most every second). Times are seconds of system uptime.
class VideoBitrateController {
public:
    static constexpr std::int64_t floor = 3'000'000;
    static constexpr std::int64_t cap = 16'000'000;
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
