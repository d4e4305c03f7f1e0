#pragma once
#include <atomic>
#include <memory>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "session/ports/system_observer.hpp"

namespace orvia {

// Hears nothing: the observer of a system whose bus cannot be reached.
class NoopSystemObserver final : public SystemObserver {
public:
    void start(SystemEvents) override {}
};

// System events from logind (org.freedesktop.login1):
// - will sleep: the manager's PrepareForSleep(true);
// - session resigned active: the session's Active property turning false;
// - screen locked: the session's Lock signal or its LockedHint turning true,
//   once per lock (a later Unlock or LockedHint false re-arms it);
// - screens did sleep: not observed (logind has no display-sleep event).
// The session is logind's "auto" session: the caller's own, else the user's
// graphical one. Signals arrive on the connection's own thread and each event
// is posted to the executor.
//
// Threads: start returns at once; the set-up (the signal matches, the
// session's path and its starting state, each call waiting at most
// `callTimeoutSeconds`) runs on a thread of the observer's own, which then
// hands the connection to its event loop. Until then only that thread touches
// the connection, the proxies and the state; from then on only the loop's
// thread does. Destruction waits for the set-up's call under way, skips the
// rest of it, and ends the loop.
class LogindSystemObserver final : public SystemObserver {
public:
    static constexpr double callTimeoutSeconds = 3.0;

    // `connection` is the system bus in the host, a private bus in tests.
    // `executor` must outlive the observer.
    LogindSystemObserver(Executor& executor, std::unique_ptr<sdbus::IConnection> connection);

    // An observer on the system bus or, when that cannot be reached, a
    // NoopSystemObserver after one log line.
    static std::unique_ptr<SystemObserver> create(Executor& executor);

    ~LogindSystemObserver() override;
    LogindSystemObserver(const LogindSystemObserver&) = delete;
    LogindSystemObserver& operator=(const LogindSystemObserver&) = delete;

    void start(SystemEvents events) override;

private:
    using Handler = std::function<void()> SystemEvents::*;

    void deliver(Handler handler);
    void setUp();
    void watchSession();
    void sessionPropertiesChanged(const std::map<std::string, sdbus::Variant>& changed);
    void lockedChanged(bool locked);

    Executor& executor_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> manager_;
    std::unique_ptr<sdbus::IProxy> session_;
    std::shared_ptr<const SystemEvents> events_;
    // Touched by the set-up, then by the connection's thread once observing.
    bool active_ = true;
    bool locked_ = false;
    bool looping_ = false;  // read by the destructor once the set-up has ended
    std::atomic<bool> stopping_{false};
    Logger log_{"SystemEvents"};
    std::thread setUp_;
};

}  // namespace orvia
