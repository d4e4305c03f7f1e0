#pragma once
#include <functional>
#include <utility>

#include "session/ports/system_observer.hpp"

namespace orvia::testing {

// Lets a test raise the system events; each handler runs at once on the
// test's thread (the thread of the main executor in tests).
class FakeSystemObserver final : public SystemObserver {
public:
    void start(SystemEvents events) override {
        events_ = std::move(events);
        started_ = true;
    }

    bool started() const { return started_; }

    void willSleep() const { fire(events_.willSleep); }
    void sessionResignedActive() const { fire(events_.sessionResignedActive); }
    void screensDidSleep() const { fire(events_.screensDidSleep); }
    void screenLocked() const { fire(events_.screenLocked); }

private:
    static void fire(const std::function<void()>& handler) {
        if (handler) handler();
    }

    SystemEvents events_;
    bool started_ = false;
};

}  // namespace orvia::testing
