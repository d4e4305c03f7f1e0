#pragma once
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "base/executor.hpp"

namespace orvia::ui {

// The main executor of the application: work and timers run on the thread
// that owns the Qt event loop (the thread that creates the executor). post,
// postAfter and cancel may be called from any thread. Work left when the
// executor is destroyed is dropped. Timers all run on the monotonic clock.
//
// Posted work waits in the executor's own queue; only the post that finds
// the queue without a pending turn wakes the event loop, and one turn runs
// every item queued when it began (work those items post waits for the next
// turn, after the events that arrived meanwhile). A burst of messages from
// the network then costs one turn of the event loop, not one each.
// Threads: `live_`, `posted_` and `turnPending_` under `mutex_`; `armed_` and
// `qtTimers_` on the Qt thread only.
class QtExecutor final : public Executor {
public:
    explicit QtExecutor(const Clocks& clocks = SystemClocks::shared(), std::string label = "main");
    ~QtExecutor() override;

    void post(std::function<void()> work) override;
    TimerId postAfter(double seconds, ClockKind clock, std::function<void()> work) override;
    void cancel(TimerId id) override;
    const Clocks& clocks() const override { return clocks_; }
    bool isCurrent() const override;
    std::string label() const override { return label_; }

private:
    struct Armed {
        TimerId id;
        std::function<void()> work;
    };
    void arm(TimerId id, double seconds, std::function<void()> work);
    void fire(int qtTimer);
    void runPosted();  // one turn of posted work, on the Qt thread


    const Clocks& clocks_;
    std::string label_;
    QObject* context_;
    std::mutex mutex_;
    std::set<TimerId> live_;
    std::deque<std::function<void()>> posted_;
    bool turnPending_ = false;
    TimerId next_ = 1;
    std::map<int, Armed> armed_;          // by the Qt timer's id
    std::map<TimerId, int> qtTimers_;
};

}  // namespace orvia::ui
