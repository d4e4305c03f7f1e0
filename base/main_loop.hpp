#pragma once
#include <string>

#include "base/detail/event_loop.hpp"
#include "base/executor.hpp"

namespace orvia {

class NetworkContext;

// The main executor of headless programs: run() runs work and timers on the
// calling thread until stop(). post, postAfter, cancel and stop may be called
// from any thread. Work left when the loop is destroyed is dropped.
class MainLoop final : public Executor {
public:
    explicit MainLoop(const Clocks& clocks = SystemClocks::shared(), std::string label = "main");
    // A loop that also serves a network context that has no threads of its
    // own: while it has no work, run() runs the network's handlers on its
    // thread, and while work keeps coming it lets them in between. A handler
    // there that posts to the loop hands over without waking anyone. The
    // context must outlive the loop and keep running while run() does.
    MainLoop(NetworkContext& network, std::string label = "main");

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
