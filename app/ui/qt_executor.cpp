#include "app/ui/qt_executor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>
#include <cmath>
#include <utility>

namespace orvia::ui {

namespace {

// Delivers the executor's timers as plain Qt timer events: a repeating
// clock re-arms itself many times a second, and a QTimer object for each
// arming (with its connection and deferred deletion) costs an extra turn of
// the event loop every time.
// The event that drains the posted work.
const QEvent::Type drainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TimerContext final : public QObject {
public:
    TimerContext(std::function<void(int)> onTimer, std::function<void()> onDrain)
        : onTimer_(std::move(onTimer)), onDrain_(std::move(onDrain)) {}

protected:
    void timerEvent(QTimerEvent* event) override { onTimer_(event->timerId()); }
    bool event(QEvent* event) override {
        if (event->type() != drainEvent) return QObject::event(event);
        onDrain_();
        return true;
    }

private:
    std::function<void(int)> onTimer_;
    std::function<void()> onDrain_;
};

}  // namespace

QtExecutor::QtExecutor(const Clocks& clocks, std::string label)
    : clocks_(clocks),
      label_(std::move(label)),
      context_(new TimerContext([this](int qtTimer) { fire(qtTimer); }, [this] { drain(); })) {}

QtExecutor::~QtExecutor() {
    {
        std::lock_guard lock(mutex_);
        live_.clear();
    }
    // Deleting the context drops its pending events and its timers.
    delete context_;
    // Dropped outside the lock: what the work holds may post as it goes.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(postLock_);
        dropped.swap(posted_);
    }
}

void QtExecutor::post(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(postLock_);
        posted_.push_back(std::move(work));
        wake = !std::exchange(drainPending_, true);
    }
    if (wake) QCoreApplication::postEvent(context_, new QEvent(drainEvent));
}

void QtExecutor::drain() {
    // The work posted so far, taken one piece at a time in order (a nested
    // event loop inside one piece drains the rest in order too). What is
    // posted from here on asks for an event of its own: the loop's other
    // events are not held back by a queue that keeps filling.
    std::size_t count = 0;
    {
        std::lock_guard lock(postLock_);
        count = posted_.size();
        drainPending_ = false;
    }
    ExecutorScope scope(*this);
    for (; count > 0; --count) {
        std::function<void()> work;
        {
            std::lock_guard lock(postLock_);
            if (posted_.empty()) return;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        work();
    }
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
