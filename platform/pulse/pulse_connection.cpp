/*
 * Keeps one libpulse context running on a threaded main loop and lets ordinary threads use it
 * synchronously. A caller holds the loop's lock, starts an operation and sleeps in a wait;
 * callbacks on the loop's thread signal, and the waiter then tests its own condition again.
 * Connecting is split into a start and a finish, so that one factory can block while the other
 * leaves the waiting to the first use. Subscribers outlive any single context: their masks are
 * merged into one, sent again after a reconnect, and incoming events are shared out by mask.
 */
#include "platform/pulse/pulse_connection.hpp"

#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/timeval.h>

#include <vector>

namespace orvia {

namespace {

// Ready counts as finished along with failed and terminated, so a caller still has to check which
// of them it got.
bool finished(pa_context_state_t state) {
    return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// A deadline on the loop: fired once it has passed, and then wakes waiters.
class Deadline {
public:
    // Created and destroyed under the loop's lock, because it adds a timer to the running loop.
    // Seconds become whole microseconds: 0.25 gives 250000.
    Deadline(pa_threaded_mainloop* loop, double seconds) : loop_(loop) {
        auto* api = pa_threaded_mainloop_get_api(loop);
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(seconds * PA_USEC_PER_SEC));
        event_ = api->time_new(api, &when, &Deadline::fire, this);
    }
    ~Deadline() {
        auto* api = pa_threaded_mainloop_get_api(loop_);
        // Once the timer is freed, `fire` can no longer run with a pointer to this object, which
        // lives on the waiter's stack.
        if (event_) api->time_free(event_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // A timer that could not be created counts as passed; otherwise the waiter might sleep with
    // nothing to wake it.
    bool passed() const { return passed_ || !event_; }

private:
    static void fire(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* deadline = static_cast<Deadline*>(self);
        deadline->passed_ = true;
        pa_threaded_mainloop_signal(deadline->loop_, 0);
    }

    pa_threaded_mainloop* loop_;
    pa_time_event* event_ = nullptr;
    bool passed_ = false;
};

}  // namespace

std::optional<std::string> pulseProperty(const pa_proplist* list, const char* key) {
    if (!list) return std::nullopt;
    const char* value = pa_proplist_gets(list, key);
    if (!value) return std::nullopt;
    // Copied because the text belongs to the list and goes away with it.
    return std::string(value);
}

PulseConnection::Lock::Lock(const PulseConnection& connection) : loop_(connection.loop_.get()) {
    pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

std::shared_ptr<PulseConnection> PulseConnection::connect(std::optional<std::string> server, std::string clientName,
                                                          double timeoutSeconds) {
    std::shared_ptr<PulseConnection> connection(
        new PulseConnection(std::move(server), std::move(clientName), timeoutSeconds));
    // Declared after `connection`, so when the throw below unwinds, the lock is released before
    // the connection's destructor takes it again and stops the loop.
    Lock lock(*connection);
    if (!connection->connectContext()) {
        const int error = connection->context_ ? pa_context_errno(connection->context_.get()) : PA_ERR_INTERNAL;
        throw PulseError(std::string("Could not connect to the audio server: ") + pa_strerror(error));
    }
    return connection;
}

std::shared_ptr<PulseConnection> PulseConnection::open(std::optional<std::string> server, std::string clientName,
                                                       double timeoutSeconds) {
    std::shared_ptr<PulseConnection> connection(
        new PulseConnection(std::move(server), std::move(clientName), timeoutSeconds));
    Lock lock(*connection);
    // Not waited for here: the first call that needs the server waits.
    connection->startContext();
    return connection;
}

PulseConnection::PulseConnection(std::optional<std::string> server, std::string clientName, double timeoutSeconds)
    : server_(std::move(server)), clientName_(std::move(clientName)), timeoutSeconds_(timeoutSeconds) {
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) throw PulseError("Could not create the audio server's main loop.");
    pa_threaded_mainloop_set_name(loop_.get(), "Orvia.audioServer");
    if (pa_threaded_mainloop_start(loop_.get()) < 0) {
        // A loop that never started must not be stopped.
        pa_threaded_mainloop_free(loop_.release());
        throw PulseError("Could not start the audio server's main loop.");
    }
}

PulseConnection::~PulseConnection() {
    {
        // The context has to go while the lock is held, which member destruction alone would not
        // do. The loop is stopped after the lock is released, since stopping joins a thread that
        // may need that lock to finish.
        Lock lock(*this);
        subscribers_.clear();
        context_.reset();
    }
    loop_.reset();
}

bool PulseConnection::connectContext() { return startContext() && finishConnecting(); }

bool PulseConnection::startContext() {
    // The old context is dropped first, and its handle clears the callbacks, so a late state
    // change of it cannot reach this object. The subscribers stay in their map for the new
    // context.
    context_.reset();
    PulseProplistHandle properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, clientName_.c_str());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "dev.lantrevo.orvia.mac");
    context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_.get()), clientName_.c_str(),
                                                properties.get()));
    if (!context_) return false;
    pa_context_set_state_callback(context_.get(), &PulseConnection::stateCallback, this);
    pa_context_set_subscribe_callback(context_.get(), &PulseConnection::subscribeCallback, this);
    if (pa_context_connect(context_.get(), server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
        reportFailure(std::string("Connecting to the audio server failed: ") +
                      pa_strerror(pa_context_errno(context_.get())));
        // The failed context is kept, so that `connect` can still read its error code.
        return false;
    }
    return true;
}

bool PulseConnection::finishConnecting() {
    // Also returns early on failure or at the timeout, hence the state check that follows.
    waitFor([this] { return finished(pa_context_get_state(context_.get())); }, timeoutSeconds_);
    if (pa_context_get_state(context_.get()) != PA_CONTEXT_READY) {
        reportFailure(std::string("The audio server did not accept the connection: ") +
                      pa_strerror(pa_context_errno(context_.get())));
        return false;
    }
    failureReported_ = false;
    // A new context has no subscription on the server. Without this reset, a merged mask of 3
    // would equal the 3 recorded for the old context and never be sent again.
    currentMask_ = 0;
    if (!subscribers_.empty()) updateSubscriptionMask();
    return true;
}

void PulseConnection::reportFailure(const std::string& message) {
    // Callers retry on every use while the server is away; one line per loss.
    if (failureReported_) return;
    failureReported_ = true;
    log_.error(message);
}

bool PulseConnection::ensureConnected() {
    if (context_) {
        const auto state = pa_context_get_state(context_.get());
        if (state == PA_CONTEXT_READY) return true;
        // A connection still under way (the first, from `open`).
        if (!finished(state) && finishConnecting()) return true;
    }
    if (!connectContext()) return false;
    log_.notice("Reconnected to the audio server.");
    // Subscribers hear of it on the loop's thread, as of every other event.
    auto* api = pa_threaded_mainloop_get_api(loop_.get());
    // Only queued here: the loop runs it once the caller releases the lock or waits, so
    // subscribers may hear of the reconnect after this method has returned.
    pa_mainloop_api_once(
        api,
        [](pa_mainloop_api*, void* self) {
            Event event;
            event.reconnected = true;
            static_cast<PulseConnection*>(self)->deliver(event);
        },
        this);
    return true;
}

bool PulseConnection::wait(pa_operation* operation, double seconds) {
    // libpulse returns null when it could not start the operation.
    if (!operation) return false;
    PulseOperationHandle held(operation);
    waitFor([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, seconds);
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        // Cancelling keeps the operation's callback from running later and writing to a caller's
        // local variables, such as the `Result` in `updateSubscriptionMask`.
        pa_operation_cancel(operation);
        return false;
    }
    return pa_operation_get_state(operation) == PA_OPERATION_DONE;
}

bool PulseConnection::waitFor(const std::function<bool()>& done, double seconds) {
    if (done()) return true;
    Deadline deadline(loop_.get(), seconds);
    // A signal wakes every waiter, whatever it was for, so each wake only leads to another test.
    while (!done()) {
        if (deadline.passed()) break;
        // Stops for a failed or terminated context only. One that is still connecting keeps the
        // wait going, which `finishConnecting` relies on.
        if (context_ && pa_context_get_state(context_.get()) != PA_CONTEXT_READY &&
            finished(pa_context_get_state(context_.get()))) {
            break;
        }
        pa_threaded_mainloop_wait(loop_.get());
    }
    return done();
}

void PulseConnection::signal() const { pa_threaded_mainloop_signal(loop_.get(), 0); }

std::optional<PulseConnection::SubscriptionID> PulseConnection::subscribe(pa_subscription_mask_t mask,
                                                                          std::function<void(const Event&)> callback) {
    const auto id = nextID_++;
    // Registered before the mask is sent, since the merged mask is built from this map. The wait
    // for the server releases the lock, so the callback may run before the caller has its id.
    subscribers_[id] = std::make_shared<Subscriber>(Subscriber{mask, std::move(callback)});
    if (!updateSubscriptionMask()) {
        subscribers_.erase(id);
        return std::nullopt;
    }
    return id;
}

void PulseConnection::unsubscribe(SubscriptionID id) {
    if (subscribers_.erase(id) == 0) return;
    // A wider mask than needed only costs events that nobody takes.
    updateSubscriptionMask();
}

bool PulseConnection::updateSubscriptionMask() {
    unsigned mask = 0;
    // Masks of 1 (sinks) and 2 (sources) merge to 3. Another subscriber for sinks leaves it at 3,
    // and no request is sent.
    for (const auto& [id, subscriber] : subscribers_) mask |= subscriber->mask;
    if (mask == currentMask_) return true;
    if (!context_ || pa_context_get_state(context_.get()) != PA_CONTEXT_READY) return false;
    // The server takes each mask whole, in the order sent: the last one sent
    // is the one in force. It is recorded before the wait, which lets other
    // threads take the lock: one that changes the subscribers meanwhile then
    // compares with what the server will hold and sends its own, and an
    // earlier sender waking after it cannot put back an older mask.
    currentMask_ = mask;
    struct Result {
        PulseConnection* self;
        bool success = false;
    } result{this};
    auto* operation = pa_context_subscribe(
        context_.get(), static_cast<pa_subscription_mask_t>(mask),
        [](pa_context*, int success, void* data) {
            auto* answer = static_cast<Result*>(data);
            answer->success = success != 0;
            answer->self->signal();
        },
        &result);
    // A finished operation only means that the server answered; whether it agreed is in `success`.
    if (!wait(operation) || !result.success) {
        log_.error(std::string("The audio server refused the subscription: ") +
                   pa_strerror(pa_context_errno(context_.get())));
        // Not known what the server holds: the next change sends again.
        if (currentMask_ == mask) currentMask_ = unknownMask;
        return false;
    }
    return true;
}

void PulseConnection::stateCallback(pa_context*, void* self) {
    static_cast<PulseConnection*>(self)->signal();
}

void PulseConnection::subscribeCallback(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                                        void* self) {
    Event event;
    // One number carries both parts: 0x11 splits into facility 1 (a source) and type 0x10 (a
    // change).
    event.facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    event.type = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    event.index = index;
    static_cast<PulseConnection*>(self)->deliver(event);
}

void PulseConnection::deliver(const Event& event) {
    // Callbacks run from a copied list of shared pointers, so a change to the map during one
    // neither breaks the loop nor frees a callback in use.
    std::vector<std::shared_ptr<Subscriber>> listeners;
    for (const auto& [id, subscriber] : subscribers_) {
        // A facility is a bit position in the mask: source is 1, so its bit is 2. A reconnect goes
        // to every subscriber, as its facility is just the default 0.
        if (event.reconnected || (subscriber->mask & (1u << event.facility)) != 0) listeners.push_back(subscriber);
    }
    for (const auto& subscriber : listeners) subscriber->callback(event);
}

}  // namespace orvia
