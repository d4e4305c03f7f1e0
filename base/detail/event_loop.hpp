#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
class EventLoop {
public:
    EventLoop(Executor& owner, const Clocks& clocks);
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

    Executor& owner_;
    const Clocks& clocks_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::multimap<double, TimerId> deadlines_[3];
    std::unordered_map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    bool stopRequested_ = false;
    bool draining_ = false;
};

}  // namespace orvia::detail
