#include "base/main_loop.hpp"
#include "base/manual_executor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvia {
namespace {

// The loop runs on the test's thread; other threads drive it.
TEST(MainLoop, RunsWorkFromAnyThreadUntilStopped) {
    MainLoop loop;
    std::vector<int> seen;
    std::thread feeder([&] {
        for (int i = 0; i < 50; ++i) loop.post([&seen, i] { seen.push_back(i); });
        loop.post([&] {
            EXPECT_TRUE(loop.isCurrent());
            loop.stop();
        });
        loop.post([&] { seen.push_back(-1); });  // after the stop: waits for the next run
    });
    loop.run();
    feeder.join();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(loop.isCurrent());

    loop.post([&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(seen.back(), -1);
}

TEST(MainLoop, StopBeforeRunMakesRunReturnAtOnce) {
    MainLoop loop;
    loop.stop();
    loop.run();
    SUCCEED();
}

TEST(MainLoop, FiresTimersWhenTheirOwnClockReachesTheDeadline) {
    VirtualClocks clocks;
    MainLoop loop(clocks);
    std::vector<std::string> fired;
    std::promise<void> armed;
    loop.post([&] {
        loop.postAfter(30, ClockKind::uptime, [&] { fired.push_back("uptime"); });
        loop.postAfter(30, ClockKind::continuous, [&] { fired.push_back("continuous"); });
        loop.postAfter(30, ClockKind::wall, [&] {
            fired.push_back("wall");
            loop.stop();
        });
        const TimerId dropped = loop.postAfter(1, ClockKind::wall, [&] { fired.push_back("cancelled"); });
        loop.cancel(dropped);
        armed.set_value();
    });
    std::thread driver([&] {
        armed.get_future().wait();
        clocks.sleep(30);  // continuous (and wall) reach the deadline; uptime does not
        loop.post([] {});  // wakes the loop so that it looks at the clocks again
    });
    loop.run();
    driver.join();
    EXPECT_EQ(fired, (std::vector<std::string>{"continuous", "wall"}));
}

TEST(MainLoop, WaitsForATimerOnTheRealClock) {
    MainLoop loop;
    const double start = SystemClocks::shared().uptime();
    double firedAfter = -1;
    loop.postAfter(0.02, ClockKind::uptime, [&] {
        firedAfter = SystemClocks::shared().uptime() - start;
        loop.stop();
    });
    loop.run();
    EXPECT_GE(firedAfter, 0.02);
    EXPECT_LT(firedAfter, 5.0);
}

// A loop asleep until a distant timer wakes for work and timers posted from
// other threads, one after another, and for a stop; none of them waits for
// the timer.
TEST(MainLoop, WorkFromAnotherThreadEndsASleepUntilADistantTimer) {
    MainLoop loop;
    loop.postAfter(3600, ClockKind::uptime, [] { ADD_FAILURE() << "the distant timer fired"; });
    std::vector<int> seen;
    std::promise<void> first, second;
    std::thread feeder([&] {
        loop.post([&] {
            seen.push_back(1);
            first.set_value();
        });
        first.get_future().wait();
        loop.postAfter(0, ClockKind::uptime, [&] {
            seen.push_back(2);
            second.set_value();
        });
        second.get_future().wait();
        loop.stop();
    });
    loop.run();
    feeder.join();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(MainLoop, AnErrorInWorkLeavesRunAndTheLoopRunsOn) {
    MainLoop loop;
    loop.post([] { throw std::runtime_error("boom"); });
    loop.post([&] { loop.stop(); });
    EXPECT_THROW(loop.run(), std::runtime_error);
    loop.run();  // the stop is still queued
    SUCCEED();
}

}  // namespace
}  // namespace orvia
