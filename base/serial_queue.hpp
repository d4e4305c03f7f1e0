#pragma once
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <type_traits>

#include "base/detail/event_loop.hpp"
#include "base/executor.hpp"

namespace orvia {

// A named serial queue with its own thread ("dev.orvia.capture", ...).
// post, postAfter, cancel and sync may be called from any thread.
//
// Destruction drains: work already posted (and work that it posts in turn)
// still runs, timers that have not fired are dropped, then the thread ends.
// A queue must not be destroyed by its own work. An error escaping work
// posted to a queue ends the program (as on any thread); sync() passes its
// function's error back instead.
class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string label, const Clocks& clocks = SystemClocks::shared());
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work) override;
    TimerId postAfter(double seconds, ClockKind clock, std::function<void()> work) override;
    void cancel(TimerId id) override;
    const Clocks& clocks() const override;
    bool isCurrent() const override;
    std::string label() const override;

    // Runs `fn` on the queue and returns its result (or rethrows its error)
    // once it has run. Called from the queue's own work, `fn` runs inline
    // (waiting for itself would never end).
    template <class F>
    std::invoke_result_t<F&> sync(F&& fn) {
        using R = std::invoke_result_t<F&>;
        if (isCurrent()) return fn();
        std::promise<R> done;
        auto result = done.get_future();
        post([&] {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    done.set_value();
                } else {
                    done.set_value(fn());
                }
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        return result.get();
    }

private:
    std::string label_;
    detail::EventLoop loop_;
    std::thread thread_;
};

}  // namespace orvia
