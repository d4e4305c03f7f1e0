/*
 * Runs SerialQueue with real threads and checks posted work, sync calls, timers and destruction.
 * sync also serves as a barrier: it runs after the work posted before it, so once it returns the
 * test can read what the queue's thread wrote without a lock. Promises hold the queue still or
 * report a fired timer, so no test has to sleep to get its timing right.
 */
#include "base/manual_executor.hpp"
#include "base/serial_queue.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvia {
namespace {

TEST(SerialQueue, RunsWorkInOrderOnItsOwnNamedThread) {
    SerialQueue queue("dev.orvia.capture");
    EXPECT_EQ(queue.label(), "dev.orvia.capture");
    EXPECT_FALSE(queue.isCurrent());

    std::vector<int> seen;  // touched on the queue only
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) queue.post([&seen, i] { seen.push_back(i); });
    });
    // Joining first puts all 100 items in the queue ahead of the sync below.
    other.join();
    const auto [size, onQueue, threadName] = queue.sync([&] {
        // Room for 15 characters and the terminating zero, the limit for a thread name on Linux.
        // The label has 17 characters, so its first two are cut.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::tuple{seen.size(), queue.isCurrent(), std::string(name)};
    });
    EXPECT_EQ(size, 100u);
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(threadName, "v.orvia.capture") << "the name keeps the label's end";
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, SyncReturnsResultsRethrowsErrorsAndRunsInlineOnItsOwnQueue) {
    SerialQueue queue("dev.orvia.encoder-output");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
    queue.sync([] {});
    // From the queue's own work, sync must not wait for itself.
    EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }); }), 7);
}

TEST(SerialQueue, DestructionDrainsPostedWorkAndDropsTimers) {
    std::atomic<int> ran{0};
    std::atomic<bool> timerFired{false};
    std::promise<void> release;
    auto gate = release.get_future().share();
    {
        SerialQueue queue("Orvia.audioCapture");
        queue.post([gate] { gate.wait(); });  // hold the queue so that work piles up
        for (int i = 0; i < 10; ++i) queue.post([&] { ++ran; });
        queue.post([&] { queue.post([&] { ++ran; }); });  // posted while draining: runs too
        queue.postAfter(3600, ClockKind::uptime, [&] { timerFired = true; });
        // Opened just before the scope ends, so the destructor has to see the work through. What
        // that work refers to is declared outside the block and outlives the queue.
        release.set_value();
    }
    EXPECT_EQ(ran.load(), 11);
    EXPECT_FALSE(timerFired.load()) << "timers are not fired on the way out";
}

TEST(SerialQueue, TimersFollowItsClocks) {
    VirtualClocks clocks;
    SerialQueue queue("Orvia.microphone", clocks);
    std::promise<std::string> fired;
    // sync makes sure both timers are armed before the clock jumps; a wall deadline worked out
    // after the jump would lie 10 seconds beyond it.
    queue.sync([&] {
        queue.postAfter(10, ClockKind::uptime, [&] { fired.set_value("uptime"); });
        queue.postAfter(10, ClockKind::wall, [&] { fired.set_value("wall"); });
    });
    clocks.stepWall(10);
    queue.post([] {});  // a wake-up; the wall timer is now due
    auto result = fired.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), "wall");
}

}  // namespace
}  // namespace orvia
