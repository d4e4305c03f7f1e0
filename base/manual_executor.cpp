/*
 * Drives posted work and timers by hand against virtual clocks. runOne takes one posted item or,
 * with none queued, the most overdue timer; runUntilIdle repeats it. advanceAll steps the shared
 * clocks from deadline to deadline across several executors and drains them all after each timer.
 * Each executor's mutex guards its queue and timers; work is moved out and run with the mutex
 * released, so that it can post, arm and cancel.
 */
#include "base/manual_executor.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orvia {

namespace {
// Timer ids are unique across all manual executors, so that timers with one
// deadline fire in the order they were armed, whichever executor holds them.
std::atomic<TimerId> nextTimerId{1};
// Deadlines reached by summing steps may miss by rounding.
constexpr double tolerance = 1e-9;
}  // namespace

VirtualClocks::VirtualClocks(Date wall, double uptime, double continuous)
    : wall_(wall.sinceReferenceDate), uptime_(uptime), continuous_(continuous) {}

Date VirtualClocks::now() const { return Date{wall_.load()}; }
double VirtualClocks::uptime() const { return uptime_.load(); }
double VirtualClocks::continuous() const { return continuous_.load(); }

void VirtualClocks::advance(double seconds) {
    // A load and a separate store: one thread at a time may move the clocks, and a reader on
    // another may see one clock moved before the next.
    wall_ = wall_ + seconds;
    uptime_ = uptime_ + seconds;
    continuous_ = continuous_ + seconds;
}

void VirtualClocks::advanceTo(double uptime) {
    const double seconds = uptime - uptime_;
    wall_ = wall_ + seconds;
    // Stored as given, not summed, so that no rounding creeps in. A value below the current uptime
    // moves all three clocks back.
    uptime_ = uptime;
    continuous_ = continuous_ + seconds;
}

void VirtualClocks::stepWall(double seconds) { wall_ = wall_ + seconds; }

void VirtualClocks::sleep(double seconds) {
    wall_ = wall_ + seconds;
    continuous_ = continuous_ + seconds;
}

ManualExecutor::ManualExecutor(VirtualClocks& clocks, std::string label)
    : clocks_(clocks), label_(std::move(label)) {}

ManualExecutor::~ManualExecutor() {
    // Dropping work may post or cancel again (an abandoned task releasing
    // what it held); never destroy work under the lock.
    for (;;) {
        std::deque<std::function<void()>> queue;
        std::map<TimerId, Timer> timers;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() && timers_.empty()) return;
            // Swapped into locals that outlive the lock, so the work is destroyed after it is
            // released. The loop ends only when a pass finds that nothing new was added.
            queue.swap(queue_);
            timers.swap(timers_);
        }
    }
}

void ManualExecutor::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
}

TimerId ManualExecutor::postAfter(double seconds, ClockKind clock, std::function<void()> work) {
    // An absolute reading of the chosen clock: 5 seconds at uptime 1000 give 1005. A negative
    // delay counts as zero, and the timer still waits for the next run.
    const double deadline = clocks_.read(clock) + std::max(seconds, 0.0);
    const TimerId id = nextTimerId++;
    std::lock_guard lock(mutex_);
    timers_.emplace(id, Timer{clock, deadline, std::move(work)});
    return id;
}

void ManualExecutor::cancel(TimerId id) {
    // Declared before the lock and so destroyed after it is released: what the work captured may
    // call back into this executor as it goes.
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    dropped = std::move(found->second.work);
    timers_.erase(found);
}

bool ManualExecutor::isCurrent() const { return Executor::current() == this; }

std::size_t ManualExecutor::pendingWork() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t ManualExecutor::timerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool ManualExecutor::nextTimer(NextTimer& next) const {
    std::lock_guard lock(mutex_);
    bool found = false;
    for (const auto& [id, timer] : timers_) {
        // Compares time left, not deadlines, because the clocks read differently. With uptime 1000
        // and continuous 1500, a deadline of 1505 on continuous is 5 away and comes before 1010 on
        // uptime, 10 away.
        const double delay = timer.deadline - clocks_.read(timer.clock);
        if (!found || delay < next.delay || (delay == next.delay && id < next.id)) {
            next = NextTimer{delay, id};
            found = true;
        }
    }
    return found;
}

void ManualExecutor::fire(TimerId id) {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        auto found = timers_.find(id);
        // The timer may have been cancelled from another thread since nextTimer chose it.
        if (found == timers_.end()) return;
        work = std::move(found->second.work);
        timers_.erase(found);
    }
    ExecutorScope scope(*this);
    // The exchange moves the callable into a temporary that dies with this statement, so its
    // captures are released while the scope still stands.
    std::exchange(work, nullptr)();
}

bool ManualExecutor::runOne() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            work = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    // Posted work goes before timers, even overdue ones.
    if (work) {
        ExecutorScope scope(*this);
        std::exchange(work, nullptr)();
        return true;
    }
    NextTimer next{};
    if (!nextTimer(next) || next.delay > tolerance) return false;
    // A timer due within the tolerance fires at its deadline, never before:
    // work that compares the clock with the deadline sees it reached.
    if (next.delay > 0) clocks_.advance(next.delay);
    fire(next.id);
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
}

void ManualExecutor::advance(double seconds) { advanceAll({this}, seconds); }

std::size_t runAllUntilIdle(const std::vector<ManualExecutor*>& executors) {
    std::size_t total = 0;
    for (;;) {
        std::size_t round = 0;
        for (ManualExecutor* executor : executors) round += executor->runUntilIdle();
        // Only a full round without work ends the loop, since a later executor may have posted to
        // one already drained.
        if (round == 0) return total;
        total += round;
    }
}

void advanceAll(const std::vector<ManualExecutor*>& executors, double seconds) {
    if (executors.empty()) return;
    VirtualClocks& clocks = executors.front()->clocks_;
    for (ManualExecutor* executor : executors) {
        // Delays and steps are measured on one set of clocks; the check comes before anything runs
        // or moves.
        if (&executor->clocks_ != &clocks) throw std::logic_error("advanceAll needs executors that share one VirtualClocks");
    }
    double remaining = std::max(seconds, 0.0);
    // What is ready now runs before time moves, and may arm timers that count in the search below.
    runAllUntilIdle(executors);
    for (;;) {
        ManualExecutor* owner = nullptr;
        ManualExecutor::NextTimer earliest{};
        for (ManualExecutor* executor : executors) {
            ManualExecutor::NextTimer next{};
            if (!executor->nextTimer(next)) continue;
            if (!owner || next.delay < earliest.delay || (next.delay == earliest.delay && next.id < earliest.id)) {
                owner = executor;
                earliest = next;
            }
        }
        // Searched afresh after each firing. Advancing 10 with a timer at 5 steps 5 and leaves 5;
        // if its work arms one 3 later, that fires too, and the last 2 are added after the loop.
        if (!owner || earliest.delay > remaining + tolerance) break;
        // To the deadline itself, even when that lies a rounding error past
        // the end of the advance.
        const double step = std::max(earliest.delay, 0.0);
        // An overdue timer has a negative delay; the zero step keeps the clocks from running
        // backwards.
        clocks.advance(step);
        remaining = std::max(remaining - step, 0.0);
        owner->fire(earliest.id);
        runAllUntilIdle(executors);
    }
    clocks.advance(remaining);
    runAllUntilIdle(executors);
}

}  // namespace orvia
