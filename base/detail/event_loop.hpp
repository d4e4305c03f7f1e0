#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/executor.hpp"

namespace orvia::detail {

// Work and timers run one at a time by whichever thread calls run(): the
// engine of MainLoop and SerialQueue. Posting, arming and cancelling are
// thread-safe. Due timers join the end of the work queue in order of how far
// past their deadline they are. Wall and continuous timers are re-checked at
// least every half second, so that a wall-clock step or a system sleep (which
// the monotonic wait does not see) fires them soon after their deadline.
//
// The running thread sleeps in an IdleWait that is woken only while it
// sleeps, at most once per sleep. By default that is a semaphore: waking it
// costs one system call on each side and leaves no lock to hand back (a
// condition variable's wait takes its mutex back as contended, so every
// wake-up cost a further call).
class IdleWait {
public:
    virtual ~IdleWait() = default;
    // Sleeps until wake() or until `seconds` (when not negative) have passed,
    // and says whether it was woken. A wake that comes after the deadline
    // ends the next wait at once.
    virtual bool wait(double seconds) = 0;
    // Any thread; called at most once per wait.
    virtual void wake() = 0;
    // Called between work items while work keeps coming, so that another
    // source the thread serves while idle is not starved by a long run of work.
    virtual void between() {}
};

class EventLoop {
public:
    EventLoop(Executor& owner, const Clocks& clocks, std::unique_ptr<IdleWait> idle = nullptr);
    ~EventLoop();  // drops work and timers that have not run
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void post(std::function<void()> work);
    TimerId postAfter(double seconds, ClockKind clock, std::function<void()> work);
    void cancel(TimerId id);
    const Clocks& clocks() const { return clocks_; }

    // Runs work on the calling thread until stop() or, after
    // stopWhenDrained(), until no work is queued (timers are then left).
    // An exception thrown by work leaves run() and may be followed by another run().
    void run();
    // Makes the running run() return after its current item, or the next run()
    // return at once.
    void stop();
    void stopWhenDrained();

private:
    struct Timer {
        ClockKind clock;
        std::multimap<double, TimerId>::iterator position;
        std::function<void()> work;
    };

    std::multimap<double, TimerId>& deadlines(ClockKind clock) { return deadlines_[static_cast<int>(clock)]; }
    void enqueueDueTimers();           // under lock
    double secondsUntilNextTimer();    // under lock; negative when none
    // Under lock: whether the caller is the one to wake a sleeping run(),
    // which it does with wake() once it has released the lock (woken while
    // the lock is held, the sleeper would only wait for it again).
    bool claimWake();
    void wake();
    // Releases `lock` and sleeps until woken or `seconds` (when not negative)
    // have passed; takes `lock` back.
    void sleep(std::unique_lock<std::mutex>& lock, double seconds);

    Executor& owner_;
    const Clocks& clocks_;
    std::unique_ptr<IdleWait> idle_;
    std::mutex mutex_;
    bool sleeping_ = false;   // run() sleeps or is about to; under lock
    bool woken_ = false;      // idle_ was woken for this sleep; under lock
    std::deque<std::function<void()>> queue_;
    std::multimap<double, TimerId> deadlines_[3];
    std::unordered_map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    bool stopRequested_ = false;
    bool draining_ = false;
};

}  // namespace orvia::detail
