#include "base/main_loop.hpp"
#include "base/asio_executor.hpp"
#include "base/manual_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvia {
namespace {

// The loop alone, a loop serving a network context without threads, and
// one whose context was stopped before it ran (it then sleeps as a plain
// loop does): each keeps the plain loop's promises.
enum class LoopKind { plain, servingNetwork, networkStopped };

class MainLoopKinds : public ::testing::TestWithParam<LoopKind> {
protected:
    MainLoopKinds() {
        if (GetParam() == LoopKind::plain) {
            loop_.emplace();
            return;
        }
        network_.emplace(0);
        loop_.emplace(*network_);
        if (GetParam() == LoopKind::networkStopped) network_->stop();
    }
    MainLoop& loop() { return *loop_; }

    std::optional<NetworkContext> network_;
    std::optional<MainLoop> loop_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, MainLoopKinds,
                         ::testing::Values(LoopKind::plain, LoopKind::servingNetwork, LoopKind::networkStopped),
                         [](const auto& param) {
                             switch (param.param) {
                                 case LoopKind::plain: return "Plain";
                                 case LoopKind::servingNetwork: return "ServingNetwork";
                                 case LoopKind::networkStopped: return "NetworkStopped";
                             }
                             return "";
                         });

// The loop runs on the test's thread; other threads drive it.
TEST_P(MainLoopKinds, RunsWorkFromAnyThreadUntilStopped) {
    MainLoop& loop = this->loop();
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

TEST_P(MainLoopKinds, StopBeforeRunMakesRunReturnAtOnce) {
    MainLoop& loop = this->loop();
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

TEST_P(MainLoopKinds, WaitsForATimerOnTheRealClock) {
    MainLoop& loop = this->loop();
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
TEST_P(MainLoopKinds, WorkFromAnotherThreadEndsASleepUntilADistantTimer) {
    MainLoop& loop = this->loop();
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

TEST_P(MainLoopKinds, AnErrorInWorkLeavesRunAndTheLoopRunsOn) {
    MainLoop& loop = this->loop();
    loop.post([] { throw std::runtime_error("boom"); });
    loop.post([&] { loop.stop(); });
    EXPECT_THROW(loop.run(), std::runtime_error);
    loop.run();  // the stop is still queued
    SUCCEED();
}

// Served by the loop's thread: a channel's strand runs there while the loop
// has no work, its handlers hand work to the loop, and its timers fire.
TEST(MainLoopServingNetwork, RunsTheNetworksHandlersOnItsOwnThreadInOrder) {
    NetworkContext network(0);
    MainLoop loop(network);
    auto strand = network.makeStrand("dev.orvia.channel");
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> handed;
    std::atomic<bool> offThread{false};
    std::thread feeder([&] {
        for (int i = 0; i < 200; ++i) {
            strand->post([&, i] {
                if (std::this_thread::get_id() != loopThread) offThread = true;
                loop.post([&handed, i] { handed.push_back(i); });
            });
        }
        strand->postAfter(0.01, ClockKind::uptime, [&] {
            loop.post([&] {
                EXPECT_TRUE(loop.isCurrent());
                loop.stop();
            });
        });
    });
    loop.run();
    feeder.join();
    EXPECT_FALSE(offThread);
    ASSERT_EQ(handed.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(handed[i], i);
    strand.reset();
}

// Work that keeps coming never leaves the loop idle; the network still gets
// its turn in between.
TEST(MainLoopServingNetwork, LetsTheNetworkInWhileWorkKeepsComing) {
    NetworkContext network(0);
    MainLoop loop(network);
    auto strand = network.makeStrand("dev.orvia.channel");
    int items = 0;
    int itemsWhenServed = -1;
    std::function<void()> busy = [&] {
        ++items;
        if (items == 1) strand->post([&] { itemsWhenServed = items; });
        if (itemsWhenServed >= 0 || items == 100'000) return loop.stop();
        loop.post(busy);
    };
    loop.post(busy);
    loop.run();
    ASSERT_GE(itemsWhenServed, 1);
    EXPECT_LT(itemsWhenServed, 100);
    strand.reset();
}

}  // namespace
}  // namespace orvia
