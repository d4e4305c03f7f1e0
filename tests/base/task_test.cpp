/*
 * Exercises coroutine tasks through their whole life: starting, sleeping, awaiting children and
 * completions, handing work to other executors, cancelling and unwinding. spawn queues a task on
 * an executor, and its body runs only while that executor is driven; takeResult then gives the
 * value or throws the error that ended the task. Cancelling is a request, which a running body
 * meets as TaskCancelled at a co_await. The tests log each step and each destroyed frame, so that
 * the order can be compared as a whole.
 */
#include "base/completion.hpp"
#include "base/log.hpp"
#include "base/main_loop.hpp"
#include "base/manual_executor.hpp"
#include "base/serial_queue.hpp"
#include "base/task.hpp"
#include "testing/pump_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvia {
namespace {

// Records its destruction: shows that a task's frame was unwound.
struct Unwound {
    // A reference, so the log must outlive the coroutine frame that holds the guard.
    std::vector<std::string>& log;
    std::string name;
    ~Unwound() { log.push_back(name + " unwound"); }
};

struct TaskTest : ::testing::Test {
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    std::vector<std::string> log;

    // Pumps the main executor while another thread finishes its part.
    template <class Pred>
    void runUntil(Pred done) {
        // Each round drains main on the test's thread, which is where results from other threads
        // resume their task. A failure here returns from this helper only, and the calling test
        // goes on.
        ASSERT_TRUE(testing::pumpUntil([&] { return main.runUntilIdle(); }, done));
    }

    // The frame keeps the fixture's pointer, so the fixture must outlive the task. The two log
    // entries tell a task that has not started from one that is still asleep.
    Task<int> sleeper(double seconds, ClockKind clock, int result) {
        log.push_back("start");
        co_await sleepFor(seconds, clock);
        log.push_back("woke");
        co_return result;
    }
};

TEST_F(TaskTest, StartsAtTheNextTurnAndSleepsOnTheChosenClock) {
    Task<int> task = spawn(main, [this] { return sleeper(2, ClockKind::continuous, 5); });
    EXPECT_TRUE(log.empty()) << "spawn starts the task at the executor's next turn";
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"start"}));
    main.advance(1.5);
    EXPECT_FALSE(task.done());
    // 1.5 + 0.5 lands exactly on the deadline at 2, and a deadline just reached counts as due.
    main.advance(0.5);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.takeResult(), 5);
    EXPECT_EQ(main.timerCount(), 0u);
}

TEST_F(TaskTest, ACancellationCheckGoesOnAtOnceUntilTheTaskIsCancelled) {
    // Never resolved, so only the cancellation can end the wait on it.
    Completion<void> gate;
    auto task = spawn(main, [this, &gate]() -> Task<void> {
        co_await checkCancelled();
        log.push_back("checked");
        try {
            co_await gate;
        } catch (const TaskCancelled&) {
            log.push_back("woken");
        }
        // Catching TaskCancelled does not clear the cancellation: the task stays cancelled, and
        // this check throws as well.
        try {
            co_await checkCancelled();
        } catch (const TaskCancelled&) {
            log.push_back("cancelled");
        }
    });
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"checked"}));
    EXPECT_EQ(main.pendingWork(), 0u);
    task.cancel();
    main.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(log, (std::vector<std::string>{"checked", "woken", "cancelled"}));
}

TEST_F(TaskTest, ASystemSleepEndsContinuousWaitsButNotUptimeWaits) {
    Task<int> onUptime = spawn(main, [this] { return sleeper(60, ClockKind::uptime, 1); });
    Task<int> onContinuous = spawn(main, [this] { return sleeper(60, ClockKind::continuous, 2); });
    Task<int> onWall = spawn(main, [this] { return sleeper(60, ClockKind::wall, 3); });
    main.runUntilIdle();
    // Carries continuous and wall time past 60 and leaves uptime where it was, so the first task
    // still needs its full 60 seconds afterwards.
    clocks.sleep(90);
    main.runUntilIdle();
    EXPECT_FALSE(onUptime.done());
    EXPECT_TRUE(onContinuous.done());
    EXPECT_TRUE(onWall.done());
    main.advance(60);
    EXPECT_TRUE(onUptime.done());
}

TEST_F(TaskTest, CancellingASleepingTaskThrowsAtItsWaitAndUnwindsIt) {
    auto body = [this]() -> Task<void> {
        Unwound guard{log, "frame"};
        try {
            co_await sleepFor(100, ClockKind::uptime);
        } catch (const TaskCancelled&) {
            log.push_back("cancelled at the sleep");
        }
        try {
            co_await sleepFor(1, ClockKind::uptime);  // every later wait throws too
        } catch (const TaskCancelled&) {
            log.push_back("cancelled again");
            // Lets the exception leave the body: the frame is unwound after both log entries, and
            // takeResult throws the same type.
            throw;
        }
        log.push_back("never");
    };
    Task<void> task = spawn(main, body);
    main.runUntilIdle();
    EXPECT_EQ(main.timerCount(), 1u);
    // A second hold on the same task: cancel and done work through it, while task is still needed
    // to take the result.
    TaskHandle handle = task;
    handle.cancel();
    main.runUntilIdle();
    ASSERT_TRUE(handle.done());
    EXPECT_EQ(log, (std::vector<std::string>{"cancelled at the sleep", "cancelled again", "frame unwound"}));
    EXPECT_EQ(main.timerCount(), 0u) << "the sleep's timer is cancelled";
    EXPECT_THROW(task.takeResult(), TaskCancelled);
}

TEST_F(TaskTest, CancelledBeforeItStartsTheFunctionNeverRuns) {
    bool ran = false;
    Task<void> task = spawn(main, [&]() -> Task<void> {
        ran = true;
        co_return;
    });
    // The start is still queued at this point, so the executor's next turn ends the task without
    // calling the function.
    task.cancel();
    main.runUntilIdle();
    EXPECT_TRUE(task.done());
    EXPECT_FALSE(ran);
    EXPECT_THROW(task.takeResult(), TaskCancelled);
}

TEST_F(TaskTest, AwaitingAChildDeliversItsValueOrItsError) {
    // Covers both ways an error can reach the parent: thrown before the child has suspended at
    // all, and thrown after the parent has begun to wait.
    auto failing = [](bool beforeFirstWait) -> Task<int> {
        if (beforeFirstWait) throw std::runtime_error("failed at once");
        co_await sleepFor(1, ClockKind::uptime);
        throw std::runtime_error("failed later");
    };
    auto parent = [&]() -> Task<std::string> {
        std::string seen;
        seen += std::to_string(co_await sleeper(1, ClockKind::uptime, 7));
        for (bool early : {true, false}) {
            try {
                co_await failing(early);
            } catch (const std::runtime_error& error) {
                seen += std::string(" / ") + error.what();
            }
        }
        // A unique_ptr can only be moved, so this would not compile if handing over a result
        // needed a copy.
        auto owned = [](int n) -> Task<std::unique_ptr<int>> { co_return std::make_unique<int>(n); };
        seen += " / " + std::to_string(*co_await owned(3));
        co_return seen;
    };
    Task<std::string> task = spawn(main, parent);
    // Two of the children sleep for one second each, one after the other. The second timer is
    // armed during this advance and still fires within it, at 2 of the 5 seconds.
    main.advance(5);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.takeResult(), "7 / failed at once / failed later / 3");
}

TEST_F(TaskTest, CancellingAParentCancelsTheChildAndWaitsForItToUnwind) {
    auto child = [this]() -> Task<int> {
        Unwound guard{log, "child"};
        try {
            co_await sleepFor(10, ClockKind::continuous);
        } catch (const TaskCancelled&) {
            log.push_back("child cancelled");
        }
        co_return 1;  // the child swallows the cancellation...
    };
    auto parent = [&]() -> Task<void> {
        Unwound guard{log, "parent"};
        // The cancellation passes down to the child's sleep. The parent resumes only after the
        // child has ended, which is why the child's frame is unwound first, and the child's value
        // of 1 is discarded.
        co_await child();
        log.push_back("never");  // ...but the parent still stops at its await
    };
    Task<void> task = spawn(main, parent);
    main.runUntilIdle();
    task.cancel();
    main.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(log, (std::vector<std::string>{"child cancelled", "child unwound", "parent unwound"}));
    EXPECT_THROW(task.takeResult(), TaskCancelled);
}

TEST_F(TaskTest, ManySynchronousAwaitsDoNotGrowTheStack) {
    auto immediate = [](int n) -> Task<int> { co_return n; };
    Task<long> task = spawn(main, [&]() -> Task<long> {
        long sum = 0;
        // Each child finishes without suspending. If each one resumed the parent through a nested
        // call, 200000 rounds would overflow the stack.
        for (int i = 0; i < 200000; ++i) sum += co_await immediate(1);
        co_return sum;
    });
    main.runUntilIdle();
    EXPECT_EQ(task.takeResult(), 200000);
}

TEST_F(TaskTest, CompletionsResolvedOnOtherThreadsResumeOnTheTasksExecutor) {
    SerialQueue worker("dev.orvia.capture");
    std::vector<bool> resumedOnMain;
    // Declared outside the task because the body starts the thread and the test joins it after the
    // task is done.
    std::thread deliverer;
    Task<std::string> task = spawn(main, [&]() -> Task<std::string> {
        std::string result;
        // The work yields 1 only if it really ran on the worker's queue, which gives the "1" at
        // the start of the result.
        result += std::to_string(co_await runOn(worker, [&] { return worker.isCurrent() ? 1 : 0; }));
        resumedOnMain.push_back(main.isCurrent());

        Completion<std::string> fromThread;
        // The resolver is captured by value, so the thread holds its own and does not refer into
        // the coroutine's frame.
        deliverer = std::thread([resolver = fromThread.resolver()] { resolver.resolve("delivered"); });
        result += " " + co_await fromThread;
        resumedOnMain.push_back(main.isCurrent());

        try {
            co_await runOn(worker, []() -> int { throw std::runtime_error("worker failed"); });
        } catch (const std::runtime_error& error) {
            result += std::string(" ") + error.what();
        }
        resumedOnMain.push_back(main.isCurrent());

        Completion<void> abandoned;
        // The work item holds the only resolver taken, so destroying the item is what ends the
        // wait below; without that the task would hang.
        worker.post([resolver = abandoned.resolver()] {});  // dropped without a result
        try {
            co_await abandoned;
        } catch (const CompletionDropped&) {
            result += " dropped";
        }
        co_return result;
    });
    // The results come from real threads, so a single drain of main could find nothing to resume
    // yet.
    runUntil([&] { return task.done(); });
    deliverer.join();
    EXPECT_EQ(task.takeResult(), "1 delivered worker failed dropped");
    EXPECT_EQ(resumedOnMain, (std::vector<bool>{true, true, true}));
}

TEST_F(TaskTest, CancellingAWaitForACompletionDropsTheLateResult) {
    Completion<int> reply;
    // Taken before the task starts and kept past its end, so that a result can arrive when nobody
    // waits any longer.
    auto resolver = reply.resolver();
    Task<int> task = spawn(main, [&]() -> Task<int> { co_return co_await reply; });
    main.runUntilIdle();
    task.cancel();
    main.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_THROW(task.takeResult(), TaskCancelled);
    resolver.resolve(3);  // harmless
    // Zero items ran, so the late value did not queue a resumption of the finished task.
    EXPECT_EQ(main.runUntilIdle(), 0u);
}

TEST_F(TaskTest, ACancelledHandOffResumesAtOnceWithRunOnAndAfterTheWorkWithRunToEnd) {
    // Driven by hand, so the work stays queued until the test says so and the cancellation is
    // certain to come first.
    ManualExecutor worker(clocks, "worker");
    struct Row {
        const char* name;
        bool toEnd;
    };
    for (const Row row : {Row{"RunOn", false}, Row{"RunToEnd", true}}) {
        SCOPED_TRACE(row.name);
        bool workRan = false;
        bool ranBeforeResume = false;
        Task<int> task = spawn(main, [&]() -> Task<int> {
            auto work = [&] {
                workRan = true;
                return 1;
            };
            try {
                if (row.toEnd) co_return co_await runToEnd(worker, work);
                co_return co_await runOn(worker, work);
            } catch (const TaskCancelled&) {
                ranBeforeResume = workRan;
                throw;
            }
        });
        main.runUntilIdle();
        task.cancel();
        main.runUntilIdle();
        // With runOn the task has ended before the work got a turn; with runToEnd it is cancelled
        // but still waiting for the work.
        EXPECT_EQ(task.done(), !row.toEnd);
        worker.runUntilIdle();
        // Finishing the work only queues the resumption on main, so main needs another drain
        // before the runToEnd task can end.
        main.runUntilIdle();
        ASSERT_TRUE(task.done());
        EXPECT_THROW(task.takeResult(), TaskCancelled);
        EXPECT_EQ(ranBeforeResume, row.toEnd);
    }
}

TEST_F(TaskTest, TasksRunOnAMainLoopDrivenFromAnotherThread) {
    MainLoop loop;
    SerialQueue worker("dev.orvia.network");
    // The loop belongs to the thread that calls run, which is this one and not the starter that
    // spawns the task.
    std::thread::id loopThread = std::this_thread::get_id();
    std::vector<bool> onLoopThread;
    std::thread starter([&] {
        // The returned task is discarded, and the body still runs to its end.
        spawn(loop, [&]() -> Task<void> {
            onLoopThread.push_back(std::this_thread::get_id() == loopThread);
            co_await sleepFor(0.001, ClockKind::uptime);
            co_await runOn(worker, [] {});
            onLoopThread.push_back(std::this_thread::get_id() == loopThread);
            // The task itself ends run, so a resumption that never came would leave the test
            // waiting in run.
            loop.stop();
        });
    });
    loop.run();
    starter.join();
    EXPECT_EQ(onLoopThread, (std::vector<bool>{true, true}));
}

TEST_F(TaskTest, DestroyingTheExecutorAbandonsWaitingTasksWithoutLeaks) {
    auto child = [this]() -> Task<void> {
        Unwound guard{log, "child"};
        co_await sleepFor(10, ClockKind::uptime);
    };
    // Declared outside the block so that it outlives the executor its task was spawned on.
    TaskHandle kept;
    {
        ManualExecutor doomed(clocks);
        ManualExecutor elsewhere(clocks, "elsewhere");  // goes first, dropping runOn's work
        spawn(doomed, [&]() -> Task<void> {
            Unwound guard{log, "parent"};
            co_await child();
        });
        kept = spawn(doomed, [&]() -> Task<void> {
            Unwound guard{log, "kept"};
            co_await runOn(elsewhere, [] {});  // its failure is posted to the dying executor
        });
        // Cancelled before its first turn: the body is not entered, its guard is never made, and
        // no entry appears in the log.
        spawn(doomed, [&]() -> Task<void> {
            Unwound guard{log, "never started"};
            co_return;
        }).cancel();
        doomed.runUntilIdle();
        EXPECT_TRUE(log.empty());
        // runOn's work is still queued elsewhere; the sleep's timer is armed.
    }
    // The awaited child's frame goes before its parent's. The kept task is missing here because
    // the handle still holds its frame.
    EXPECT_EQ(log, (std::vector<std::string>{"child unwound", "parent unwound"}));
    // An abandoned task does not count as finished, although nothing can resume it now.
    EXPECT_FALSE(kept.done());
    kept = TaskHandle();  // the last reference frees a frame held by a handle
    EXPECT_EQ(log.back(), "kept unwound");
}

TEST_F(TaskTest, AnErrorNobodyAwaitsIsLogged) {
    std::vector<std::string> lines;
    auto previous = setLogSink([&](const LogRecord& record) { lines.emplace_back(record.message); });
    spawn(main, []() -> Task<void> {
        // Due at the current time, so runUntilIdle fires it without an advance, and the error is
        // thrown after a wait and not at the start.
        co_await sleepFor(0, ClockKind::uptime);
        throw std::runtime_error("boom");
    });
    Task<void> cancelled = spawn(main, []() -> Task<void> { co_await sleepFor(5, ClockKind::uptime); });
    main.runUntilIdle();
    cancelled.cancel();
    main.runUntilIdle();
    // Releases the cancelled task while the capturing sink is still set, so that a line logged for
    // it would show up. Cancellation is not reported as an error, which leaves one line.
    cancelled = Task<void>();
    setLogSink(previous);
    EXPECT_EQ(lines, (std::vector<std::string>{"A task ended with an error nobody awaited: boom"}));
}

TEST_F(TaskTest, MisuseIsRefused) {
    auto plain = []() -> Task<void> { co_return; };
    // Called from the test body, outside the work of an executor, so there is none for the task to
    // start on.
    EXPECT_THROW(plain(), std::logic_error) << "a task can only start on an executor";

    ManualExecutor other(clocks, "other");
    Task<void> foreign = spawn(other, []() -> Task<void> { co_await sleepFor(1, ClockKind::uptime); });
    // Runs foreign up to its sleep, so that it is unfinished when the task on main tries to await
    // it.
    other.runUntilIdle();
    Task<std::string> task = spawn(main, [&]() -> Task<std::string> {
        try {
            co_await foreign;
        } catch (const std::logic_error& error) {
            co_return error.what();
        }
        co_return "awaited";
    });
    main.runUntilIdle();
    EXPECT_EQ(task.takeResult(), "A task can only await a task of its own executor.");
    // Ends foreign through its own executor, since the refused await left it asleep with its timer
    // armed.
    foreign.cancel();
    other.runUntilIdle();
}

}  // namespace
}  // namespace orvia
