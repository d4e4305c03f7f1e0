#pragma once
#include <string>

#include "base/detail/event_loop.hpp"
#include "base/executor.hpp"

namespace orvia {

// The main executor of headless programs: run() runs work and timers on the
// calling thread until stop(). post, postAfter, cancel and stop may be called
// from any thread. Work left when the loop is destroyed is dropped.
class MainLoop final : public Executor {
public:
    explicit MainLoop(const Clocks& clocks = SystemClocks::shared(), std::string label = "main");

    void run();
    // The running run() returns after the work in progress; a stop() before
    // run() makes that run() return at once.
    void stop();

    void post(std::function<void()> work) override;
    TimerId postAfter(double seconds, ClockKind clock, std::function<void()> work) override;
    void cancel(TimerId id) override;
    const Clocks& clocks() const override;
    bool isCurrent() const override;
    std::string label() const override;

private:
    std::string label_;
    detail::EventLoop loop_;
};

}  // namespace orvia
