/*
 * Implements the life of a task: creation on an executor, waiting, cancellation, completion and
 * abandonment. A suspended task is held by a Waiter, or by the child it awaits, and goes on when
 * that resumes or finishes. Cancelling sets a flag and then ends the current wait on the executor,
 * where the non-atomic state is used. Frames are reference counted, and the coroutine's own
 * reference is given up once, by finish or abandon.
 */
#include "base/task.hpp"

#include "base/log.hpp"

namespace orvia {

namespace detail {

namespace {
thread_local Executor* creationExecutor = nullptr;
}

Waiter::~Waiter() {
    if (!finished_) {
        finished_ = true;
        task_->abandon();
    }
}

void Waiter::resume() {
    if (finished_) return;
    // Set before resuming: the coroutine may free its frame, and ~Waiter must then not touch
    // task_. It also makes a second resume, say from a timer and a cancellation, do nothing.
    finished_ = true;
    task_->setSuspension(nullptr);
    task_->coroutine().resume();
}

Executor& Waiter::executor() const { return task_->executor(); }

void scheduleResume(std::shared_ptr<Waiter> waiter) {
    // Taken first, because the waiter is moved into the posted work.
    Executor& executor = waiter->executor();
    executor.post([waiter = std::move(waiter)] { waiter->resume(); });
}

CreationExecutor::CreationExecutor(Executor& executor) : previous_(creationExecutor) { creationExecutor = &executor; }

CreationExecutor::~CreationExecutor() { creationExecutor = previous_; }

// The override is used up by the first task created, so tasks which that one creates in turn fall
// back to the current executor.
TaskPromiseBase::TaskPromiseBase() : executor_(std::exchange(creationExecutor, nullptr)) {
    if (!executor_) executor_ = Executor::current();
    if (!executor_) throw std::logic_error("A task can only start on an executor.");
}

TaskPromiseBase::~TaskPromiseBase() {
    if (!error_ || errorCollected_) return;
    try {
        std::rethrow_exception(error_);
    } catch (const TaskCancelled&) {
    } catch (const std::exception& e) {
        Logger("Tasks").error(std::string("A task ended with an error nobody awaited: ") + e.what());
    } catch (...) {
        Logger("Tasks").error("A task ended with an error nobody awaited.");
    }
}

void TaskPromiseBase::cancel() {
    if (finished() || cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    // A wait that starts after this sees the flag; one already under way is
    // woken on the executor, where the task's state lives.
    if (executor_->isCurrent()) {
        wake();
    } else {
        // The reference keeps the frame alive until the posted wake has run.
        executor_->post([task = TaskRef(this)] { task.get()->wake(); });
    }
}

void TaskPromiseBase::wake() {
    if (finished() || abandoned_) return;
    if (suspension_) suspension_->cancelWait();
}

bool TaskPromiseBase::awaitChild(TaskPromiseBase& child) {
    if (&child.executor() != executor_) throw std::logic_error("A task can only await a task of its own executor.");
    if (child.continuation_) throw std::logic_error("A task can be awaited only once.");
    // A cancelled parent passes the cancellation on but still waits for an unfinished child.
    if (cancelled()) child.cancel();
    if (child.finished()) return false;
    child.continuation_ = this;
    // Cancelling the parent now reaches the child through its cancelWait.
    suspension_ = &child;
    return true;
}

void TaskPromiseBase::rethrowError() {
    if (!error_) return;
    errorCollected_ = true;
    std::rethrow_exception(error_);
}

void TaskPromiseBase::release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) self_.destroy();
}

std::coroutine_handle<> TaskPromiseBase::finish() noexcept {
    // Read before release, which may free this object. The count starts at 1 and the returned Task
    // makes it 2; if that Task was dropped, release here goes from 1 to 0 and destroys the frame.
    TaskPromiseBase* parent = std::exchange(continuation_, nullptr);
    suspension_ = nullptr;
    finished_.store(true, std::memory_order_release);
    release();  // may destroy this frame
    if (parent) return parent->coroutine();
    return std::noop_coroutine();
}

void TaskPromiseBase::abandon() noexcept {
    if (abandoned_ || finished()) return;
    // Keeps a second call from releasing the coroutine's reference twice.
    abandoned_ = true;
    suspension_ = nullptr;
    TaskPromiseBase* parent = std::exchange(continuation_, nullptr);
    release();  // may destroy this frame
    // The parent waited on this task and will never be resumed either. Its
    // frame holds this task's Task, so destroying it frees this frame too.
    if (parent) parent->abandon();
}

}  // namespace detail

bool SleepFor::suspend(detail::TaskPromiseBase& task) {
    // Set before the early return, since await_resume reads it even when the task never suspends.
    task_ = &task;
    if (task.cancelled()) return false;
    auto waiter = std::make_shared<detail::Waiter>(task);
    waiter_ = waiter;
    timer_ = task.executor().postAfter(seconds_, clock_, [waiter] { waiter->resume(); });
    task.setSuspension(this);
    return true;
}

void SleepFor::cancelWait() {
    auto waiter = waiter_.lock();
    if (!waiter) return;
    Executor& executor = task_->executor();
    // The posted work holds the waiter before the timer's copy is dropped; losing the last copy
    // unresumed would abandon the task.
    detail::scheduleResume(std::move(waiter));
    executor.cancel(timer_);
}

}  // namespace orvia
