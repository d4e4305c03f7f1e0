#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/executor.hpp"

namespace orvia {

// Clocks that move only when told to, for tests. One VirtualClocks may drive
// several ManualExecutors (a main executor and a channel's queue, say).
class VirtualClocks final : public Clocks {
public:
    // 2025-01-01 00:00 UTC; uptime and continuous differ as after an earlier sleep.
    static constexpr Date defaultWall{757382400};

    explicit VirtualClocks(Date wall = defaultWall, double uptime = 1000, double continuous = 1500);

    Date now() const override;
    double uptime() const override;
    double continuous() const override;

    // These only move the clocks; executors fire what became due when next
    // run (ManualExecutor::runUntilIdle) or advanced.
    void advance(double seconds);   // all three clocks
    void advanceTo(double uptime);  // all three clocks, until uptime reads exactly `uptime`
    void stepWall(double seconds);  // the wall clock alone, either way (a clock change)
    void sleep(double seconds);     // wall and continuous; uptime stands still (a system sleep)

private:
    std::atomic<double> wall_, uptime_, continuous_;
};

// An executor for tests: nothing runs until the test says so. Work runs on
// the test's thread inside runUntilIdle and advance; isCurrent() is true
// while it does. post, postAfter and cancel may be called from any thread.
// Work left when the executor is destroyed is dropped.
class ManualExecutor final : public Executor {
public:
    explicit ManualExecutor(VirtualClocks& clocks, std::string label = "main");
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    void post(std::function<void()> work) override;
    TimerId postAfter(double seconds, ClockKind clock, std::function<void()> work) override;
    void cancel(TimerId id) override;
    const Clocks& clocks() const override { return clocks_; }
    bool isCurrent() const override;
    std::string label() const override { return label_; }

    VirtualClocks& virtualClocks() const { return clocks_; }

    // Runs posted work and timers already due (most overdue first), and all
    // that they post, until none is left. Returns how many items ran.
    std::size_t runUntilIdle();

    // Moves the clocks forward by `seconds`, firing every timer that falls due
    // on the way at its deadline, in order of deadline, each followed by the
    // work it posts. Same as advanceAll({this}, seconds).
    void advance(double seconds);

    std::size_t pendingWork() const;  // posted, not yet run
    std::size_t timerCount() const;   // armed, not yet fired or cancelled

private:
    struct Timer {
        ClockKind clock;
        double deadline;
        std::function<void()> work;
    };
    struct NextTimer {
        double delay;  // until due, on the shared clocks
        TimerId id;
    };

    bool runOne();             // one posted item, else the most overdue due timer
    bool nextTimer(NextTimer& next) const;
    void fire(TimerId id);

    friend std::size_t runAllUntilIdle(const std::vector<ManualExecutor*>& executors);
    friend void advanceAll(const std::vector<ManualExecutor*>& executors, double seconds);

    VirtualClocks& clocks_;
    std::string label_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::map<TimerId, Timer> timers_;
};

// Runs every executor until none has anything to do (work one posts to
// another runs too). Returns how many items ran.
std::size_t runAllUntilIdle(const std::vector<ManualExecutor*>& executors);

// Advances the executors' shared clocks by `seconds`, firing the timers of all
// of them in order of deadline and running, after each, whatever became ready
// on any of them. The executors must share one VirtualClocks.
void advanceAll(const std::vector<ManualExecutor*>& executors, double seconds);

}  // namespace orvia
