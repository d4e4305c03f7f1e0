#include "app/ui/qt_executor.hpp"

#include <QThread>
#include <QTimer>
#include <cmath>

namespace orvia::ui {

QtExecutor::QtExecutor(const Clocks& clocks, std::string label)
    : clocks_(clocks), label_(std::move(label)), context_(new QObject) {}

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
    auto* timer = new QTimer(context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timers_[id] = timer;
    QObject::connect(timer, &QTimer::timeout, context_, [this, id, work = std::move(work)] { fire(id, work); });
    const double milliseconds = std::isfinite(seconds) ? std::max(0.0, seconds * 1000) : 0.0;
    timer->start(static_cast<int>(std::min(milliseconds, 2.0e9)));
}

void QtExecutor::fire(TimerId id, const std::function<void()>& work) {
    if (const auto it = timers_.find(id); it != timers_.end()) {
        it->second->deleteLater();
        timers_.erase(it);
    }
    {
        std::lock_guard lock(mutex_);
        if (live_.erase(id) == 0) return;
    }
    ExecutorScope scope(*this);
    work();
}

void QtExecutor::cancel(TimerId id) {
    {
        std::lock_guard lock(mutex_);
        if (live_.erase(id) == 0) return;
    }
    if (!isCurrent()) return;  // the timer finds itself cancelled when it fires
    if (const auto it = timers_.find(id); it != timers_.end()) {
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
    }
}

bool QtExecutor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace orvia::ui
