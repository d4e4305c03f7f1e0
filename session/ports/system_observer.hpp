#pragma once
#include <functional>

namespace orvia {

// What the host hears from the system about the user's session. An empty
// function ignores that event.
struct SystemEvents {
    std::function<void()> willSleep;              // the machine is about to sleep
    std::function<void()> sessionResignedActive;  // the user switched away; the session is inactive
    std::function<void()> screensDidSleep;        // the displays went to sleep
    std::function<void()> screenLocked;           // the screen was locked
};

// Delivers system events to the host, each on the executor the observer was
// given (the main executor), for the life of the observer.
class SystemObserver {
public:
    virtual ~SystemObserver() = default;

    // Installs the handlers and begins observing. Called once, on the main
    // executor; returns at once, without waiting for the system (observing
    // may begin a moment later).
    virtual void start(SystemEvents events) = 0;
};

}  // namespace orvia
