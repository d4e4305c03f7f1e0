/*
 * Runs posted work and timers one at a time on the thread that calls run(). One mutex guards the
 * queue, the timers and the sleep flags; work is called and destroyed without it. A timer has an
 * entry by id and a deadline in its clock's ordered map, and both go together. A pass through
 * run() queues the timers that are due, runs the front item, or sleeps when the queue is empty.
 * Posting, arming and stopping change state under the lock and wake the sleeper after releasing
 * it.
 */
#include "base/detail/event_loop.hpp"

#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "base/clock.hpp"

namespace orvia::detail {

namespace {
constexpr double recheckInterval = 0.5;  // seconds, for clocks the monotonic wait cannot follow
constexpr ClockKind allClocks[] = {ClockKind::wall, ClockKind::uptime, ClockKind::continuous};
// Work items run in a row before the idle source is served in between.
constexpr int itemsBetweenServes = 16;

class SemaphoreWait final : public IdleWait {
public:
    SemaphoreWait() { sem_init(&wake_, 0, 0); }
    ~SemaphoreWait() override { sem_destroy(&wake_); }

    bool wait(double seconds) override {
        int result = 0;
        if (seconds < 0) {
            while ((result = sem_wait(&wake_)) != 0 && errno == EINTR) {
            }
        } else {
            // An absolute deadline, so retrying after a signal does not lengthen the wait. The cap
            // keeps a huge delay within time_t; run() simply sleeps again.
            const timespec until = timespecOf(SystemClocks::shared().uptime() + std::min(seconds, 1.0e9));
            while ((result = sem_clockwait(&wake_, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
            }
        }
        // A post that came after the deadline stays in the semaphore.
        return result == 0;
    }
    void wake() override { sem_post(&wake_); }

private:
    sem_t wake_;
};
}  // namespace

EventLoop::EventLoop(Executor& owner, const Clocks& clocks, std::unique_ptr<IdleWait> idle)
    : owner_(owner), clocks_(clocks), idle_(idle ? std::move(idle) : std::make_unique<SemaphoreWait>()) {}

EventLoop::~EventLoop() {
    // Destroying dropped work may post or cancel again (a task abandoned, a
    // callback released), so empty the loop until it stays empty, never
    // destroying work under the lock.
    for (;;) {
        std::deque<std::function<void()>> queue;
        std::unordered_map<TimerId, Timer> timers;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() && timers_.empty()) break;
            queue.swap(queue_);
            timers.swap(timers_);
            for (auto& d : deadlines_) d.clear();
        }
    }
}

// Two posts during one sleep give one wake: the first sets woken_ and gets true, the second gets
// false.
bool EventLoop::claimWake() {
    if (!sleeping_ || woken_) return false;
    woken_ = true;
    return true;
}

void EventLoop::wake() { idle_->wake(); }

void EventLoop::sleep(std::unique_lock<std::mutex>& lock, double seconds) {
    // Set before the lock is released, so a post that slips in before wait() still sees a sleeper
    // and wakes it.
    sleeping_ = true;
    lock.unlock();
    const bool woken = idle_->wait(seconds);
    lock.lock();
    sleeping_ = false;
    // A wake that came after the deadline ends the next sleep at once, which
    // then looks at the queue again.
    if (woken) woken_ = false;
}

void EventLoop::post(std::function<void()> work) {
    bool sleeper = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        sleeper = claimWake();
    }
    if (sleeper) wake();
}

TimerId EventLoop::postAfter(double seconds, ClockKind clock, std::function<void()> work) {
    // A negative delay counts as zero: the timer is due at once.
    const double deadline = clocks_.read(clock) + std::max(seconds, 0.0);
    TimerId id;
    bool sleeper = false;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        // Timers may share a deadline, so the position is kept to let cancel erase exactly this
        // one.
        auto position = deadlines(clock).emplace(deadline, id);
        timers_.emplace(id, Timer{clock, position, std::move(work)});
        // A sleeping run() chose its wait without this timer and must work it out again.
        sleeper = claimWake();
    }
    if (sleeper) wake();
    return id;
}

void EventLoop::cancel(TimerId id) {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    auto found = timers_.find(id);
    // A timer already moved to the queue is no longer found here, so its work still runs.
    if (found == timers_.end()) return;
    deadlines(found->second.clock).erase(found->second.position);
    dropped = std::move(found->second.work);
    timers_.erase(found);
}

void EventLoop::enqueueDueTimers() {
    std::vector<std::pair<double, TimerId>> due;  // (seconds overdue, id)
    for (ClockKind clock : allClocks) {
        auto& byDeadline = deadlines(clock);
        if (byDeadline.empty()) continue;
        const double now = clocks_.read(clock);
        for (auto it = byDeadline.begin(); it != byDeadline.end() && it->first <= now;) {
            // Deadlines on different clocks cannot be compared, but the seconds overdue can.
            due.emplace_back(now - it->first, it->second);
            it = byDeadline.erase(it);
        }
    }
    // A timer 0.3 s overdue goes before one 0.1 s overdue; on a tie the smaller id, armed earlier,
    // goes first.
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto& entry : due) {
        auto found = timers_.find(entry.second);
        queue_.push_back(std::move(found->second.work));
        timers_.erase(found);
    }
}

// With a wall timer due in 10 s the wait is 0.5; an uptime timer due in 0.2 s lowers it to 0.2.
double EventLoop::secondsUntilNextTimer() {
    double wait = -1;
    for (ClockKind clock : allClocks) {
        const auto& byDeadline = deadlines(clock);
        if (byDeadline.empty()) continue;
        double remaining = byDeadline.begin()->first - clocks_.read(clock);
        if (clock != ClockKind::uptime) remaining = std::min(remaining, recheckInterval);
        remaining = std::max(remaining, 0.0);
        wait = wait < 0 ? remaining : std::min(wait, remaining);
    }
    return wait;
}

void EventLoop::run() {
    std::unique_lock lock(mutex_);
    int inARow = 0;
    for (;;) {
        // Checked before each item, so stop() leaves queued work for a later run().
        if (stopRequested_) break;
        if (!draining_) enqueueDueTimers();
        if (!queue_.empty()) {
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            // Work may post, cancel or stop, each of which takes this mutex. If it throws, the
            // lock is already released.
            lock.unlock();
            {
                ExecutorScope scope(owner_);
                // Destroy the work before taking the lock again: its captures
                // may post or cancel.
                std::exchange(work, nullptr)();
            }
            if (++inARow == itemsBetweenServes) {
                inARow = 0;
                idle_->between();
            }
            lock.lock();
            continue;
        }
        inARow = 0;
        if (draining_) break;
        const double wait = secondsUntilNextTimer();
        // Zero means a timer has come due since enqueueDueTimers() looked, so loop at once and
        // queue it.
        if (wait != 0) sleep(lock, wait);
    }
    // Cleared on the way out, not on entry, so that a stop() made before run() still counts.
    stopRequested_ = false;
    draining_ = false;
}

void EventLoop::stop() {
    bool sleeper = false;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        sleeper = claimWake();
    }
    if (sleeper) wake();
}

void EventLoop::stopWhenDrained() {
    bool sleeper = false;
    {
        std::lock_guard lock(mutex_);
        draining_ = true;
        sleeper = claimWake();
    }
    if (sleeper) wake();
}

}  // namespace orvia::detail
