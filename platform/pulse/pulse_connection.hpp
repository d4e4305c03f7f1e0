#pragma once
#include <pulse/context.h>
#include <pulse/subscribe.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/log.hpp"
#include "platform/pulse/pulse_handles.hpp"

namespace orvia {

// The text of `key` in a libpulse property list; none when the list or the
// key is missing.
std::optional<std::string> pulseProperty(const pa_proplist* list, const char* key);

// Thrown when the audio server cannot be reached; the text carries the
// library's own words.
class PulseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The host's one connection to the audio server: a libpulse threaded main
// loop and one context on it, shared by every audio service of the host
// (devices and volume, audio capture, the virtual microphone).
//
// Threads: libpulse runs the context on the main loop's own thread. Every
// call into the context (and into streams made on it) is made while holding
// the main loop's lock (a Lock); libpulse's callbacks run on the loop's
// thread with that lock held, so they must never wait. Waiting is done by the
// calling thread with `wait` / `waitFor`, which release the lock while they
// sleep. Never take a Lock on the loop's thread (inside a callback).
//
// A context that failed (the server went away) is replaced by a new one at
// the next `ensureConnected`; subscriptions carry over to it, and each
// subscriber is told through a `reconnected` event that what it knew is stale.
class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
public:
    // The property by which the host marks its own devices and streams,
    // which device lists and audio capture leave out; value "1".
    static constexpr const char* hiddenDeviceProperty = "orvia.hidden";
    // Whether `properties` mark one of the host's own devices or streams.
    static bool isHidden(const pa_proplist* properties) {
        return pulseProperty(properties, hiddenDeviceProperty) == "1";
    }

    // Connects to `server` ("unix:/path/native", or none for the user's
    // default: PULSE_SERVER or the session's server) as `clientName`, waiting
    // at most `timeoutSeconds` for the context to become ready. Throws
    // PulseError when it cannot.
    static std::shared_ptr<PulseConnection> connect(std::optional<std::string> server, std::string clientName,
                                                     double timeoutSeconds = 5);
    // The same, but without waiting: it starts connecting and returns, and
    // the first call that needs the server (ensureConnected) waits for the
    // connection; a server that cannot be reached is only logged, and the
    // connection tries again at every later call. Throws PulseError only
    // when libpulse's main loop cannot start.
    static std::shared_ptr<PulseConnection> open(std::optional<std::string> server, std::string clientName,
                                                  double timeoutSeconds = 5);

    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the main loop's lock for its lifetime.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // The current context; under the lock.
    pa_context* context() const { return context_.get(); }
    pa_threaded_mainloop* mainloop() const { return loop_.get(); }

    // Whether the context is ready, replacing a failed one first (waiting at
    // most the connect timeout). Under the lock.
    bool ensureConnected();

    // Waits, under the lock, for `operation` to finish; takes it over. False
    // when it was cancelled, the context failed or `seconds` passed first
    // (the operation is then cancelled).
    bool wait(pa_operation* operation, double seconds = defaultWaitSeconds);
    // Waits, under the lock, until `done()` holds (tested after every wake
    // of the loop), the context fails or `seconds` pass. Returns `done()`.
    bool waitFor(const std::function<bool()>& done, double seconds = defaultWaitSeconds);
    // Wakes the waiters; for libpulse callbacks on the loop's thread.
    void signal() const;

    // What a subscriber hears: a change of an object of `facility`
    // (PA_SUBSCRIPTION_EVENT_SINK, ...) with `index`, of kind `type`
    // (PA_SUBSCRIPTION_EVENT_NEW, CHANGE or REMOVE); or, with `reconnected`
    // set, that the context was replaced and every object may have changed.
    struct Event {
        unsigned facility = 0;
        unsigned type = 0;
        std::uint32_t index = PA_INVALID_INDEX;
        bool reconnected = false;
    };
    using SubscriptionID = std::uint64_t;
    // Delivers the events of `mask` to `callback` on the loop's thread, with
    // the lock held (so the callback must not wait; it may start operations
    // that finish in callbacks of their own). Under the lock. Returns none
    // when the server refuses the subscription.
    std::optional<SubscriptionID> subscribe(pa_subscription_mask_t mask, std::function<void(const Event&)> callback);
    // Under the lock; harmless for an unknown id.
    void unsubscribe(SubscriptionID id);

    static constexpr double defaultWaitSeconds = 5;

private:
    PulseConnection(std::optional<std::string> server, std::string clientName, double timeoutSeconds);

    bool connectContext();  // under the lock: starts and finishes a connection
    bool startContext();      // under the lock: a new context, connecting
    bool finishConnecting();  // under the lock: waits for it, then readies it
    void reportFailure(const std::string& message);  // under the lock
    bool updateSubscriptionMask();
    static void stateCallback(pa_context* context, void* self);
    static void subscribeCallback(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                                  void* self);
    void deliver(const Event& event);

    std::optional<std::string> server_;
    std::string clientName_;
    double timeoutSeconds_;
    PulseMainloopHandle loop_;
    PulseContextHandle context_;
    // Under the lock.
    struct Subscriber {
        pa_subscription_mask_t mask;
        std::function<void(const Event&)> callback;
    };
    std::map<SubscriptionID, std::shared_ptr<Subscriber>> subscribers_;
    SubscriptionID nextID_ = 1;
    // The mask last sent to the server (under the lock).
    static constexpr unsigned unknownMask = ~0u;
    unsigned currentMask_ = 0;
    // Whether a failure to connect was logged since the last connection.
    bool failureReported_ = false;
    Logger log_{"AudioServer"};
};

}  // namespace orvia
