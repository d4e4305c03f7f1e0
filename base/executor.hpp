#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.hpp"

namespace orvia {

using TimerId = std::uint64_t;

// A serial executor: work posted to it runs one item at a time, in order.
// The main executor owns all session state; named serial queues stand for the
// host's other queues ("dev.orvia.capture", "Orvia.microphone", ...).
class Executor {
public:
    virtual ~Executor() = default;

    virtual void post(std::function<void()> work) = 0;

    // Runs `work` once `seconds` have passed on `clock`. Returns an id for cancel.
    virtual TimerId postAfter(double seconds, ClockKind clock, std::function<void()> work) = 0;

    // Cancels a timer that has not fired yet; harmless otherwise.
    virtual void cancel(TimerId id) = 0;

    // The clocks that this executor's timers follow.
    virtual const Clocks& clocks() const = 0;

    // True when called from work running on this executor.
    virtual bool isCurrent() const = 0;

    virtual std::string label() const = 0;

    // The executor whose work is running on this thread, or null. Every
    // executor of the host marks its work with an ExecutorScope; tasks use it
    // to know where they run.
    static Executor* current();
};

// Marks the calling thread as running work of `executor` for its lifetime.
// Scopes nest; the previous executor is restored on exit.
class ExecutorScope {
public:
    explicit ExecutorScope(Executor& executor);
    ~ExecutorScope();
    ExecutorScope(const ExecutorScope&) = delete;
    ExecutorScope& operator=(const ExecutorScope&) = delete;

private:
    Executor* previous_;
};

// Stops the program, naming `function` and the executor it should run on,
// unless the caller runs on `executor`. Use it through ORVIA_ASSERT_ON.
void assertRunsOn(const Executor& executor, const char* function);

}  // namespace orvia

// Checks, in debug and sanitizer builds, that the calling code runs on
// `executor`; release builds skip the check.
#if !defined(NDEBUG) || defined(ORVIA_CHECK_EXECUTORS)
#define ORVIA_ASSERT_ON(executor) ::orvia::assertRunsOn((executor), __func__)
#else
#define ORVIA_ASSERT_ON(executor) static_cast<void>(0)
#endif
