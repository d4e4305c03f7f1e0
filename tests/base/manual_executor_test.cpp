/*
 * Drives ManualExecutor by hand over VirtualClocks, so that the order and times of timers are
 * exact and nothing waits on real time. Posted work stays queued until runUntilIdle, while advance
 * moves the clocks and fires timers as their deadlines are reached. After a jump made directly on
 * the clocks, runUntilIdle also fires what has become due. Several executors can share one set of
 * clocks, and advanceAll then moves them together.
 */
#include "base/manual_executor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvia {
namespace {

struct ManualExecutorTest : ::testing::Test {
    // Declared before main, which is built on it; members are destroyed in reverse order, so the
    // clocks outlive the executor.
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    std::vector<std::string> log;
    // Makes a work item that appends text to log when it runs. The text is copied, but the fixture
    // is captured by pointer and must outlive the item.
    auto note(std::string text) {
        return [this, text] { log.push_back(text); };
    }
};

TEST_F(ManualExecutorTest, RunsPostedWorkOnlyWhenToldAndInOrder) {
    main.post(note("a"));
    main.post([this] {
        EXPECT_TRUE(main.isCurrent());
        EXPECT_EQ(Executor::current(), &main);
        main.post(note("c"));  // posted by work: runs in the same drain, after b
    });
    main.post(note("b"));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(main.isCurrent());
    // Four items: a, the unnamed one, b, and the c that was posted during the drain.
    EXPECT_EQ(main.runUntilIdle(), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(main.label(), "main");
}

TEST_F(ManualExecutorTest, AdvanceFiresTimersInDeadlineOrderAtTheirDeadline) {
    std::vector<double> firedAt;
    auto record = [&](std::string name) {
        return [&, name] {
            log.push_back(name);
            firedAt.push_back(clocks.uptime());
        };
    };
    const double start = clocks.uptime();
    main.postAfter(3, ClockKind::continuous, record("continuous 3"));
    main.postAfter(1, ClockKind::uptime, record("uptime 1"));
    main.postAfter(2, ClockKind::wall, record("wall 2"));
    main.postAfter(2, ClockKind::uptime, record("uptime 2"));  // same deadline: armed later, fires later
    const TimerId cancelled = main.postAfter(1.5, ClockKind::uptime, record("cancelled"));
    // Fires at 0.5 and arms a timer for 0.75, which still runs within the same advance and ahead
    // of the one at 1.
    main.postAfter(0.5, ClockKind::uptime, [&] {
        main.cancel(cancelled);
        main.postAfter(0.25, ClockKind::uptime, record("armed by a timer"));
    });
    main.advance(2.5);
    EXPECT_EQ(log, (std::vector<std::string>{"armed by a timer", "uptime 1", "wall 2", "uptime 2"}));
    ASSERT_EQ(firedAt.size(), 4u);
    // Callbacks see the clock at their own deadline, here 0.5 + 0.25, and not at 2.5 where the
    // advance ends.
    EXPECT_DOUBLE_EQ(firedAt[0] - start, 0.75);
    EXPECT_DOUBLE_EQ(firedAt[1] - start, 1.0);
    EXPECT_DOUBLE_EQ(firedAt[3] - start, 2.0);
    EXPECT_DOUBLE_EQ(clocks.uptime() - start, 2.5);
    EXPECT_EQ(main.timerCount(), 1u);
    main.advance(0.5);
    EXPECT_EQ(log.back(), "continuous 3") << "a deadline exactly at the end of an advance fires";
    EXPECT_EQ(main.timerCount(), 0u);
}

TEST_F(ManualExecutorTest, ClockJumpsMakeOnlyTheirClocksTimersDue) {
    main.postAfter(60, ClockKind::uptime, note("uptime"));
    main.postAfter(60, ClockKind::continuous, note("continuous"));
    main.postAfter(60, ClockKind::wall, note("wall"));

    // With the sleep below, wall time ends 3480 seconds behind its start, so its 60 second timer
    // is still 3540 seconds away.
    clocks.stepWall(-3600);  // a clock set back delays wall timers only
    clocks.sleep(120);       // a system sleep: wall and continuous move, uptime does not
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"continuous"}));

    clocks.stepWall(3600);
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"continuous", "wall"}));

    // Uptime did not move during the jumps, so its timer still has the full 60 seconds to go.
    main.advance(59);
    EXPECT_EQ(log.size(), 2u);
    main.advance(1);
    EXPECT_EQ(log.back(), "uptime");
}

TEST_F(ManualExecutorTest, AdvanceAllInterleavesExecutorsSharingClocks) {
    ManualExecutor channel(clocks, "dev.orvia.channel");
    main.postAfter(2, ClockKind::uptime, [&] {
        log.push_back("main 2");
        channel.post(note("channel work posted by main"));
    });
    channel.postAfter(1, ClockKind::uptime, [&] {
        log.push_back("channel 1");
        EXPECT_TRUE(channel.isCurrent());
        EXPECT_FALSE(main.isCurrent());
    });
    channel.postAfter(3, ClockKind::continuous, note("channel 3"));
    // The work main posts at 2 runs on channel before channel's own timer at 3, so neither
    // executor gets ahead of the other.
    advanceAll({&main, &channel}, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"channel 1", "main 2", "channel work posted by main", "channel 3"}));

    VirtualClocks other;
    ManualExecutor stranger(other);
    EXPECT_THROW(advanceAll({&main, &stranger}, 1), std::logic_error);
}

TEST_F(ManualExecutorTest, AcceptsWorkFromOtherThreadsAndDropsWhatNeverRan) {
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) main.post([] {});
    });
    poster.join();
    EXPECT_EQ(main.pendingWork(), 100u);
    EXPECT_EQ(main.runUntilIdle(), 100u);

    auto alive = std::make_shared<int>(0);
    // Watches without owning: after the reset below, only the queued item and the armed timer keep
    // the value alive.
    std::weak_ptr<int> watch = alive;
    {
        ManualExecutor doomed(clocks);
        doomed.post([alive] {});
        doomed.postAfter(5, ClockKind::uptime, [alive] {});
        alive.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired()) << "work never run is released with its executor";
}

}  // namespace
}  // namespace orvia
