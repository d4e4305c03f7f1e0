#include "app/ui/qt_executor.hpp"

#include <QThread>
#include <QTimerEvent>
#include <cmath>

namespace orvia::ui {

namespace {

// Delivers the executor's timers as plain Qt timer events: a repeating
// clock re-arms itself many times a second, and a QTimer object for each
// arming (with its connection and deferred deletion) costs an extra turn of
// the event loop every time.
class TimerContext final : public QObject {
public:
    explicit TimerContext(std::function<void(int)> onTimer) : onTimer_(std::move(onTimer)) {}

protected:
    void timerEvent(QTimerEvent* event) override { onTimer_(event->timerId()); }

private:
    std::function<void(int)> onTimer_;
};

}  // namespace

QtExecutor::QtExecutor(const Clocks& clocks, std::string label)
    : clocks_(clocks), label_(std::move(label)), context_(new TimerContext([this](int qtTimer) { fire(qtTimer); })) {}

QtExecutor::~QtExecutor() {
    {
        std::lock_guard lock(mutex_);
        live_.clear();
    }
    // Deleting the context drops its queued work and its timers.
    delete context_;
}

void QtExecutor::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, [this, work = std::move(work)] {
        ExecutorScope scope(*this);
        work();
    }, Qt::QueuedConnection);
}

TimerId QtExecutor::postAfter(double seconds, ClockKind, std::function<void()> work) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = next_++;
        live_.insert(id);
    }
    // Armed at once from the executor's own work (a clock re-arming itself);
    // a zero delay still waits for the work posted before it.
    if (seconds > 0 && isCurrent()) {
        arm(id, seconds, std::move(work));
        return id;
    }
    QMetaObject::invokeMethod(context_, [this, id, seconds, work = std::move(work)]() mutable {
        arm(id, seconds, std::move(work));
    }, Qt::QueuedConnection);
    return id;
}

void QtExecutor::arm(TimerId id, double seconds, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (!live_.contains(id)) return;
    }
    const double milliseconds = std::isfinite(seconds) ? std::max(0.0, seconds * 1000) : 0.0;
    const int qtTimer = context_->startTimer(static_cast<int>(std::min(milliseconds, 2.0e9)), Qt::PreciseTimer);
    if (qtTimer == 0) return;  // no event loop on this thread: nothing would ever run it
    armed_[qtTimer] = Armed{id, std::move(work)};
    qtTimers_[id] = qtTimer;
}

void QtExecutor::fire(int qtTimer) {
    context_->killTimer(qtTimer);
    const auto it = armed_.find(qtTimer);
    if (it == armed_.end()) return;
    const Armed armed = std::move(it->second);
    armed_.erase(it);
    qtTimers_.erase(armed.id);
    {
        std::lock_guard lock(mutex_);
        if (live_.erase(armed.id) == 0) return;
    }
    ExecutorScope scope(*this);
    armed.work();
}

void QtExecutor::cancel(TimerId id) {
    {
        std::lock_guard lock(mutex_);
        if (live_.erase(id) == 0) return;
    }
    if (!isCurrent()) return;  // the timer finds itself cancelled when it fires
    if (const auto it = qtTimers_.find(id); it != qtTimers_.end()) {
        context_->killTimer(it->second);
        armed_.erase(it->second);
        qtTimers_.erase(it);
    }
}

bool QtExecutor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace orvia::ui
