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
// Posted work waits in a queue of the executor's own, which one Qt event
// drains in order: work posted while that event is pending joins it, so a
// burst costs the event loop one turn, not one per piece.
//
// Threads: `live_` under `mutex_`, `posted_` and `drainPending_` under
// `postLock_`; `armed_` and `qtTimers_` on the Qt thread only.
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
    // Runs the work posted so far (Qt thread).
    void drain();

    const Clocks& clocks_;
    std::string label_;
    QObject* context_;
    std::mutex mutex_;
    std::set<TimerId> live_;
    TimerId next_ = 1;
    std::map<int, Armed> armed_;          // by the Qt timer's id
    std::map<TimerId, int> qtTimers_;
    std::mutex postLock_;
    std::deque<std::function<void()>> posted_;
    bool drainPending_ = false;  // an event to drain `posted_` is on its way
};

}  // namespace orvia::ui
