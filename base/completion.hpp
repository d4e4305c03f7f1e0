#pragma once
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/task.hpp"

// A result that another thread delivers to a waiting task:
//
//   Completion<Bytes> read;
//   channelQueue.post([resolver = read.resolver()] { resolver.resolve(readSomething()); });
//   Bytes data = co_await read;            // resumes on the task's own executor
//
// or, for the common case of running a function elsewhere:
//
//   Bytes data = co_await runOn(channelQueue, [] { return readSomething(); });

namespace orvia {

// Thrown at the co_await when every resolver was dropped without a result.
class CompletionDropped : public std::exception {
public:
    const char* what() const noexcept override { return "The awaited work ended without a result."; }
};

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct CompletionState {
    std::mutex mutex;
    bool settled = false;
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    std::shared_ptr<Waiter> waiter;

    void settle(std::optional<Stored<T>> result, std::exception_ptr failure) {
        std::shared_ptr<Waiter> waiting;
        {
            std::lock_guard lock(mutex);
            if (settled) return;
            settled = true;
            value = std::move(result);
            error = std::move(failure);
            waiting = std::move(waiter);
        }
        if (waiting) scheduleResume(std::move(waiting));
    }
};

// Shared by all copies of a resolver; when the last copy goes, an unsettled
// completion fails with CompletionDropped.
template <class T>
struct ResolverToken {
    explicit ResolverToken(std::shared_ptr<CompletionState<T>> s) : state(std::move(s)) {}
    ResolverToken(const ResolverToken&) = delete;
    ResolverToken& operator=(const ResolverToken&) = delete;
    std::shared_ptr<CompletionState<T>> state;
    ~ResolverToken() { state->settle(std::nullopt, std::make_exception_ptr(CompletionDropped())); }
};

}  // namespace detail

// The delivering side: copyable, callable from any thread. The first
// resolve or fail wins; later ones are ignored.
template <class T = void>
class CompletionResolver {
public:
    template <class U = T>
        requires(!std::is_void_v<U>)
    void resolve(U value) const {
        token_->state->settle(detail::Stored<T>(std::move(value)), nullptr);
    }
    template <class U = T>
        requires std::is_void_v<U>
    void resolve() const {
        token_->state->settle(std::monostate{}, nullptr);
    }
    void fail(std::exception_ptr error) const { token_->state->settle(std::nullopt, std::move(error)); }

private:
    template <class>
    friend class Completion;
    explicit CompletionResolver(std::shared_ptr<detail::ResolverToken<T>> token) : token_(std::move(token)) {}

    std::shared_ptr<detail::ResolverToken<T>> token_;
};

// The waiting side, awaited once by a task. Cancelling the task wakes it
// (TaskCancelled); a result arriving later is dropped.
template <class T = void>
class Completion {
public:
    Completion() : state_(std::make_shared<detail::CompletionState<T>>()) {}

    // All resolvers of one completion share one token: take one and copy it.
    CompletionResolver<T> resolver() {
        auto token = token_.lock();
        if (!token) {
            token = std::make_shared<detail::ResolverToken<T>>(state_);
            token_ = token;
        }
        return CompletionResolver<T>(std::move(token));
    }

    // `interruptible`: cancelling the task wakes the wait at once; otherwise
    // the wait goes on until the result is in and only then throws.
    template <bool interruptible>
    class BasicAwaiter final : public detail::Suspension {
    public:
        explicit BasicAwaiter(std::shared_ptr<detail::CompletionState<T>> state) : state_(std::move(state)) {}
        bool await_ready() noexcept { return false; }
        template <class P>
            requires std::derived_from<P, detail::TaskPromiseBase>
        bool await_suspend(std::coroutine_handle<P> handle) {
            task_ = &handle.promise();
            if (interruptible && task_->cancelled()) return false;
            std::lock_guard lock(state_->mutex);
            if (state_->settled) return false;
            state_->waiter = std::make_shared<detail::Waiter>(*task_);
            task_->setSuspension(this);
            return true;
        }
        T await_resume() {
            if (task_->cancelled()) throw TaskCancelled();
            std::lock_guard lock(state_->mutex);
            if (state_->error) std::rethrow_exception(state_->error);
            if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
        }
        void cancelWait() override {
            if (!interruptible) return;  // the result still resumes the task
            std::shared_ptr<detail::Waiter> waiting;
            {
                std::lock_guard lock(state_->mutex);
                waiting = std::move(state_->waiter);
            }
            if (waiting) detail::scheduleResume(std::move(waiting));
        }

    private:
        std::shared_ptr<detail::CompletionState<T>> state_;
        detail::TaskPromiseBase* task_ = nullptr;
    };
    using Awaiter = BasicAwaiter<true>;

    Awaiter operator co_await() const { return Awaiter(state_); }

    // `co_await completion.untilSettled()`: waits for the result (or for
    // every resolver to go) even when the task is cancelled meanwhile; a
    // cancelled task then throws TaskCancelled.
    BasicAwaiter<false> untilSettled() const { return BasicAwaiter<false>(state_); }

private:
    std::shared_ptr<detail::CompletionState<T>> state_;
    std::weak_ptr<detail::ResolverToken<T>> token_;
};

namespace detail {

template <bool interruptible, class F>
auto handOff(Executor& target, F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    Completion<R> done;
    target.post([resolver = done.resolver(), fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                resolver.resolve();
            } else {
                resolver.resolve(fn());
            }
        } catch (...) {
            resolver.fail(std::current_exception());
        }
    });
    if constexpr (interruptible) {
        if constexpr (std::is_void_v<R>) {
            co_await done;
        } else {
            co_return co_await done;
        }
    } else {
        if constexpr (std::is_void_v<R>) {
            co_await done.untilSettled();
        } else {
            co_return co_await done.untilSettled();
        }
    }
}

}  // namespace detail

// Runs `fn` on `target` and resumes the awaiting task on its own executor with
// the result, or with the error `fn` threw. If the task is cancelled first,
// it resumes at once with TaskCancelled; `fn` still runs but its result is
// dropped.
template <class F>
auto runOn(Executor& target, F fn) -> Task<std::invoke_result_t<F&>> {
    return detail::handOff<true>(target, std::move(fn));
}

// As runOn, but a cancelled task resumes (with TaskCancelled) only once `fn`
// has returned, so the work never outlives the task that handed it off:
// whatever follows the task in order also follows the work.
template <class F>
auto runToEnd(Executor& target, F fn) -> Task<std::invoke_result_t<F&>> {
    return detail::handOff<false>(target, std::move(fn));
}

}  // namespace orvia
