/*
 * Compares the shared system clocks with std::time and with one another, leaving tolerances for
 * the time that passes between two readings.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace orvia {
namespace {

TEST(SystemClocks, ReadTheMachineClocks) {
    const auto& clocks = SystemClocks::shared();
    const double unixNow = static_cast<double>(std::time(nullptr));
    EXPECT_NEAR(clocks.now().unixSeconds(), unixNow, 2.0);
    EXPECT_NEAR(clocks.read(ClockKind::wall) + Date::unixEpochOffset, clocks.now().unixSeconds(), 0.5) << "wall reads as seconds since 2001";

    const double uptime = clocks.uptime();
    const double continuous = clocks.continuous();
    EXPECT_GT(uptime, 0);
    EXPECT_GE(continuous + 1e-3, uptime) << "boot time counts at least what the monotonic clock does";
    // The earlier value was taken first, so a clock that does not run backwards can only give the
    // same reading or a later one.
    EXPECT_GE(clocks.read(ClockKind::uptime), uptime);
    EXPECT_GE(clocks.read(ClockKind::continuous), continuous);
}

}  // namespace
}  // namespace orvia
