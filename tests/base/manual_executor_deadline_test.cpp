// Timers of the manual executor fire at their deadline, never a rounding
// error before it: work that re-arms until the clock has reached a deadline
// must not spin.
#include <gtest/gtest.h>

#include <vector>

#include "base/manual_executor.hpp"

namespace orvia {
namespace {

TEST(ManualExecutorDeadline, TimersSeeTheirDeadlineReachedWhateverTheSteps) {
    VirtualClocks clocks;
    ManualExecutor executor(clocks);
    // A clock whose readings are not whole binary fractions.
    std::function<void()> jitter = [&] { executor.postAfter(1.0 / 60.0, ClockKind::uptime, jitter); };
    jitter();

    // A watchdog that ticks when its deadline is reached and otherwise waits
    // for the rest of the interval.
    double nextTick = clocks.uptime() + 1.0;
    int ticks = 0;
    int early = 0;
    std::function<void()> watchdog = [&] {
        if (clocks.uptime() < nextTick) ++early;
        while (nextTick <= clocks.uptime()) {
            nextTick += 1.0;
            ++ticks;
        }
        executor.postAfter(std::max(nextTick - clocks.uptime(), 0.0), ClockKind::uptime, watchdog);
    };
    executor.postAfter(1.0, ClockKind::uptime, watchdog);

    double remaining = 10.0;
    while (remaining > 1e-12) {
        executor.advance(0.1);  // many small, inexact steps
        remaining -= 0.1;
    }
    EXPECT_EQ(early, 0);
    EXPECT_GE(ticks, 9);
    EXPECT_LE(ticks, 10);
}

}  // namespace
}  // namespace orvia
