#include "app/ui/qt_executor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>
#include <cmath>
#include <iterator>
#include <utility>

namespace orvia::ui {

namespace {

const QEvent::Type postedWorkEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Delivers the executor's timers as plain Qt timer events: a repeating
// clock re-arms itself many times a second, and a QTimer object for each
// arming (with its connection and deferred deletion) costs an extra turn of
// the event loop every time. A posted-work event starts a turn of the
// executor's queue.
class TimerContext final : public QObject {
public:
    TimerContext(std::function<void(int)> onTimer, std::function<void()> onPosted)
        : onTimer_(std::move(onTimer)), onPosted_(std::move(onPosted)) {}

    bool event(QEvent* event) override {
        if (event->type() != postedWorkEvent) return QObject::event(event);
        onPosted_();
        return true;
    }

protected:
    void timerEvent(QTimerEvent* event) override { onTimer_(event->timerId()); }

private:
    std::function<void(int)> onTimer_;
    std::function<void()> onPosted_;
};

}  // namespace

QtExecutor::QtExecutor(const Clocks& clocks, std::string label)
    : clocks_(clocks),
      label_(std::move(label)),
      context_(new TimerContext([this](int qtTimer) { fire(qtTimer); }, [this] { runPosted(); })) {}

QtExecutor::~QtExecutor() {
    // Dropped work is destroyed outside the lock: its captures may post or
    // cancel again, which finds the queue empty and no turn coming.
    for (;;) {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            live_.clear();
            turnPending_ = true;  // no later post asks for a turn
            if (posted_.empty()) break;
            dropped.swap(posted_);
        }
    }
    // Deleting the context drops its queued events and its timers.
    delete context_;
}

void QtExecutor::post(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
        wake = !std::exchange(turnPending_, true);
    }
    if (wake) QCoreApplication::postEvent(context_, new QEvent(postedWorkEvent));
}

void QtExecutor::runPosted() {
    std::deque<std::function<void()>> turn;
    {
        std::lock_guard lock(mutex_);
        turn.swap(posted_);
    }
    // Ends the turn even when an item throws: what it did not reach goes
    // back to the front of the queue, and a new turn is asked for.
    struct EndTurn {
        QtExecutor& executor;
        std::deque<std::function<void()>>& left;
        ~EndTurn() {
            bool again = false;
            {
                std::lock_guard lock(executor.mutex_);
                executor.posted_.insert(executor.posted_.begin(), std::make_move_iterator(left.begin()),
                                        std::make_move_iterator(left.end()));
                again = !executor.posted_.empty();
                executor.turnPending_ = again;
            }
            if (again) QCoreApplication::postEvent(executor.context_, new QEvent(postedWorkEvent));
        }
    } endTurn{*this, turn};
    ExecutorScope scope(*this);
    while (!turn.empty()) {
        // Destroyed before the next item runs: its captures may post.
        std::function<void()> work = std::move(turn.front());
        turn.pop_front();
        std::exchange(work, nullptr)();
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
    // Through the queue of posted work: a zero delay runs after the work
    // posted before it.
    post([this, id, seconds, work = std::move(work)]() mutable { arm(id, seconds, std::move(work)); });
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
