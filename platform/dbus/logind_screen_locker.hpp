#pragma once
#include <memory>

#include <sdbus-c++/sdbus-c++.h>

#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "session/ports/screen_locker.hpp"

namespace orvia {

// What the phone hears when the screen could not be locked.
inline constexpr const char* screenLockFailedText = "The Mac couldn\u2019t be locked.";

// Refuses every lock: the locker of a system whose bus cannot be reached.
class UnavailableScreenLocker final : public ScreenLocker {
public:
    void lockScreen() override;
    Executor& queue() override { return queue_; }

private:
    SerialQueue queue_{"Orvia.screenLock"};
};

// Locks through logind (org.freedesktop.login1): the Lock method of logind's
// "auto" session, the caller's own, which asks the desktop's screen locker to
// lock. logind lets the session's owner lock it without further rights.
//
// Threads: the calls are synchronous on a connection of their own, which runs
// no event loop, and each waits at most `callTimeoutSeconds` for logind's
// answer; they run on the locker's serial queue "Orvia.screenLock", which
// alone touches the connection. Destruction waits for a call under way.
class LogindScreenLocker final : public ScreenLocker {
public:
    static constexpr double callTimeoutSeconds = 5.0;

    // `connection` is the system bus in the host, a private bus in tests.
    explicit LogindScreenLocker(std::unique_ptr<sdbus::IConnection> connection);

    // A locker on the system bus or, when that cannot be reached, an
    // UnavailableScreenLocker after one log line.
    static std::shared_ptr<ScreenLocker> create();

    void lockScreen() override;
    Executor& queue() override { return queue_; }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    Logger log_{"SystemEvents"};
    // Last: it ends, draining its work, before the connection goes.
    SerialQueue queue_{"Orvia.screenLock"};
};

}  // namespace orvia
