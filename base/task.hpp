#pragma once
#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/executor.hpp"

// Asynchronous tasks: C++20 coroutines that run on one executor (normally the
// main executor) and may wait without blocking it.
//
//   Task<int> countdown(int n) {                 // a coroutine function
//       co_await sleepFor(1.0, ClockKind::continuous);
//       co_return n - 1;
//   }
//   Task<void> session() {
//       int left = co_await countdown(3);         // awaits a child task
//       int size = co_await runOn(captureQueue, [] { return measure(); });
//   }
//   TaskHandle handle = spawn(mainExecutor, [] { return session(); });
//   handle.cancel();
//
// Rules:
// - A task belongs to the executor it was created on (Executor::current()
//   at the call); spawn(executor, fn) starts `fn` on `executor` at its next
//   turn, from any thread. A task starts running at once (eagerly) when its
//   coroutine function is called, until its first wait.
// - Every wait resumes the task on its own executor: timers fire there,
//   completions resolved on other threads are posted there, and a finished
//   child resumes its parent directly.
// - Dropping a Task or TaskHandle does not stop the task; it runs to its end.
// - cancel() marks the task cancelled and wakes its current wait. From then on
//   every co_await of the task throws TaskCancelled (a child it awaits is
//   cancelled too and is waited for, so it never outlives the parent's frame;
//   if that child failed, its own error is thrown instead). cancel() may be
//   called from any thread.
// - A task can only await a task of its own executor. Work crosses to other
//   executors through Completion / runOn (base/completion.hpp).
// - If a task's executor is destroyed while the task waits on it, the task
//   is abandoned: its frame (and those of the tasks awaiting it) is destroyed
//   without resuming, so no frame leaks.
// - An error no one collects (a dropped task that failed with anything but
//   TaskCancelled) is logged when the task is destroyed.

namespace orvia {

// Thrown by co_await in a cancelled task.
class TaskCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The task was cancelled."; }
};

template <class T = void>
class Task;
class TaskHandle;

namespace detail {

class TaskPromiseBase;

// What a suspended task waits on, woken early when the task is cancelled.
class Suspension {
public:
    virtual void cancelWait() = 0;

protected:
    ~Suspension() = default;
};

// One wait of one task, resumed at most once on the task's executor. If it is
// destroyed without having resumed (its executor dropped the work holding
// it), the task is abandoned.
class Waiter {
public:
    explicit Waiter(TaskPromiseBase& task) : task_(&task) {}
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void resume();
    Executor& executor() const;

private:
    TaskPromiseBase* task_;
    bool finished_ = false;
};

// Posts the waiter's resumption to its task's executor.
void scheduleResume(std::shared_ptr<Waiter> waiter);

class TaskPromiseBase : public Suspension {
public:
    TaskPromiseBase();
    ~TaskPromiseBase();
    TaskPromiseBase(const TaskPromiseBase&) = delete;
    TaskPromiseBase& operator=(const TaskPromiseBase&) = delete;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept {
            return handle.promise().finish();
        }
        void await_resume() noexcept {}
    };

    std::suspend_never initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error_ = std::current_exception(); }

    Executor& executor() const { return *executor_; }
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    bool failed() const { return error_ != nullptr; }

    // Marks the task cancelled at once and wakes its wait on its executor.
    // Callable from any thread.
    void cancel();
    void cancelWait() override { cancel(); }

    // On the task's executor.
    void setSuspension(Suspension* suspension) { suspension_ = suspension; }
    // Awaits `child`; false when the child has already finished.
    bool awaitChild(TaskPromiseBase& child);
    // Collects the error of a finished task, if any.
    void rethrowError();

    // From any thread.
    void addRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;

    void abandon() noexcept;
    std::coroutine_handle<> coroutine() const { return self_; }

protected:
    std::coroutine_handle<> finish() noexcept;

    std::coroutine_handle<> self_;

private:
    Executor* executor_;
    std::exception_ptr error_;
    bool errorCollected_ = false;
    std::atomic<int> refs_{1};  // the running coroutine holds one
    std::atomic<bool> finished_{false};
    void wake();  // on the executor: ends the current wait of a cancelled task

    std::atomic<bool> cancelled_{false};
    bool abandoned_ = false;
    Suspension* suspension_ = nullptr;
    TaskPromiseBase* continuation_ = nullptr;  // the task awaiting this one
};

// A counted reference to a task's frame.
class TaskRef {
public:
    TaskRef() = default;
    explicit TaskRef(TaskPromiseBase* task) : task_(task) {
        if (task_) task_->addRef();
    }
    TaskRef(const TaskRef& other) : TaskRef(other.task_) {}
    TaskRef(TaskRef&& other) noexcept : task_(std::exchange(other.task_, nullptr)) {}
    TaskRef& operator=(TaskRef other) noexcept {
        std::swap(task_, other.task_);
        return *this;
    }
    ~TaskRef() {
        if (task_) task_->release();
    }
    TaskPromiseBase* get() const { return task_; }

private:
    TaskPromiseBase* task_ = nullptr;
};

template <class T>
class TaskPromise final : public TaskPromiseBase {
public:
    Task<T> get_return_object();
    template <class U>
    void return_value(U&& value) {
        value_.emplace(std::forward<U>(value));
    }
    T takeResult() {
        rethrowError();
        if (!value_) throw std::logic_error("The task's result was already taken.");
        T value = std::move(*value_);
        value_.reset();
        return value;
    }

private:
    std::optional<T> value_;
};

template <>
class TaskPromise<void> final : public TaskPromiseBase {
public:
    Task<void> get_return_object();
    void return_void() {}
    void takeResult() { rethrowError(); }
};

// Resumes the task at its executor's next turn.
class NextTurn {
public:
    bool await_ready() noexcept { return false; }
    template <class P>
        requires std::derived_from<P, TaskPromiseBase>
    bool await_suspend(std::coroutine_handle<P> handle) {
        task_ = &handle.promise();
        if (task_->cancelled()) return false;
        scheduleResume(std::make_shared<Waiter>(*task_));
        return true;
    }
    void await_resume() const {
        if (task_->cancelled()) throw TaskCancelled();
    }

private:
    TaskPromiseBase* task_ = nullptr;
};

// The next task created on this thread belongs to `executor` (used by spawn).
class CreationExecutor {
public:
    explicit CreationExecutor(Executor& executor);
    ~CreationExecutor();
    CreationExecutor(const CreationExecutor&) = delete;
    CreationExecutor& operator=(const CreationExecutor&) = delete;

private:
    Executor* previous_;
};

}  // namespace detail

template <class T>
class Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;

    Task() = default;
    Task(Task&& other) noexcept : task_(std::exchange(other.task_, nullptr)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            task_ = std::exchange(other.task_, nullptr);
        }
        return *this;
    }
    ~Task() { reset(); }

    bool valid() const { return task_ != nullptr; }
    // Thread-safe.
    bool done() const { return task_ && task_->finished(); }
    void cancel() const {
        if (task_) task_->cancel();
    }

    // The result of a finished task, outside of a coroutine (tests, callbacks);
    // rethrows its error. Once only.
    T takeResult() {
        if (!done()) throw std::logic_error("The task has not finished.");
        return task_->takeResult();
    }

    class Awaiter {
    public:
        explicit Awaiter(promise_type* child) : child_(child) {}
        bool await_ready() noexcept { return false; }
        template <class P>
            requires std::derived_from<P, detail::TaskPromiseBase>
        bool await_suspend(std::coroutine_handle<P> handle) {
            parent_ = &handle.promise();
            return parent_->awaitChild(*child_);
        }
        T await_resume() {
            parent_->setSuspension(nullptr);
            if (!child_->failed() && parent_->cancelled()) throw TaskCancelled();
            return child_->takeResult();
        }

    private:
        promise_type* child_;
        detail::TaskPromiseBase* parent_ = nullptr;
    };

    Awaiter operator co_await() const {
        if (!task_) throw std::logic_error("An empty task was awaited.");
        return Awaiter(task_);
    }

private:
    friend promise_type;
    friend class TaskHandle;
    explicit Task(promise_type* task) : task_(task) {}
    void reset() {
        if (task_) std::exchange(task_, nullptr)->release();
    }

    promise_type* task_ = nullptr;
};

// A type-erased, copyable reference to a task, to cancel it or see whether it
// has finished. Thread-safe.
class TaskHandle {
public:
    TaskHandle() = default;
    template <class T>
    TaskHandle(const Task<T>& task) : task_(task.task_) {}  // NOLINT: implicit on purpose

    bool valid() const { return task_.get() != nullptr; }
    bool done() const { return task_.get() && task_.get()->finished(); }
    void cancel() const {
        if (task_.get()) task_.get()->cancel();
    }

private:
    detail::TaskRef task_;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() {
    self_ = std::coroutine_handle<TaskPromise<T>>::from_promise(*this);
    addRef();
    return Task<T>(this);
}

inline Task<void> TaskPromise<void>::get_return_object() {
    self_ = std::coroutine_handle<TaskPromise<void>>::from_promise(*this);
    addRef();
    return Task<void>(this);
}

template <class R, class F>
Task<R> startLater(F fn) {
    co_await NextTurn{};
    if constexpr (std::is_void_v<R>) {
        co_await fn();
    } else {
        co_return co_await fn();
    }
}

}  // namespace detail

// Starts `fn()` (a callable returning a Task) on `executor` at its next turn.
// Callable from any thread. The callable is kept alive until its task ends,
// so a lambda's captures stay valid while it runs. Cancelled before it
// starts, `fn` never runs.
template <class F>
auto spawn(Executor& executor, F fn) -> Task<typename std::invoke_result_t<F&>::value_type> {
    using R = typename std::invoke_result_t<F&>::value_type;
    detail::CreationExecutor creation(executor);
    return detail::startLater<R, F>(std::move(fn));
}

namespace detail {

// Looks at the awaiting task's cancellation without waiting.
class CancellationCheck {
public:
    bool await_ready() noexcept { return false; }
    template <class P>
        requires std::derived_from<P, TaskPromiseBase>
    bool await_suspend(std::coroutine_handle<P> handle) noexcept {
        task_ = &handle.promise();
        return false;  // resumes at once
    }
    void await_resume() const {
        if (task_->cancelled()) throw TaskCancelled();
    }

private:
    TaskPromiseBase* task_ = nullptr;
};

}  // namespace detail

// `co_await checkCancelled()` throws TaskCancelled when the task has been
// cancelled, and otherwise goes on at once.
inline detail::CancellationCheck checkCancelled() { return {}; }

// Waits `seconds` on `clock` (on the task's own executor).
class SleepFor final : public detail::Suspension {
public:
    SleepFor(double seconds, ClockKind clock) : seconds_(seconds), clock_(clock) {}

    bool await_ready() noexcept { return false; }
    template <class P>
        requires std::derived_from<P, detail::TaskPromiseBase>
    bool await_suspend(std::coroutine_handle<P> handle) {
        return suspend(handle.promise());
    }
    void await_resume() const {
        if (task_->cancelled()) throw TaskCancelled();
    }
    void cancelWait() override;

private:
    bool suspend(detail::TaskPromiseBase& task);

    double seconds_;
    ClockKind clock_;
    detail::TaskPromiseBase* task_ = nullptr;
    std::weak_ptr<detail::Waiter> waiter_;
    TimerId timer_ = 0;
};

inline SleepFor sleepFor(double seconds, ClockKind clock) { return SleepFor(seconds, clock); }

}  // namespace orvia
