/*
 * Gives tests listeners and connections that they drive by hand in place of network ones.
 * FakeTransport creates them and keeps a pointer to each, so a test can fetch the listener of a
 * port or the recorded outbound connections. A FakeListener stores its owner's handlers and runs
 * them on the thread that calls start, accept or reportState. Each class guards its state with its
 * own mutex.
 */
#include "testing/fake_transport.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orvia::testing {

void FakeListener::setNewConnectionHandler(NewConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    onConnection_ = std::move(handler);
}

void FakeListener::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    onState_ = std::move(handler);
}

void FakeListener::start() {
    StateHandler handler;
    {
        // The handler is copied under the lock and called after it is released: the mutex is not
        // recursive, so a handler that called back into this listener, say cancel, would otherwise
        // deadlock.
        std::lock_guard lock(mutex_);
        started_ = true;
        handler = onState_;
    }
    if (handler) handler(ListenerState::ready, std::nullopt);
}

void FakeListener::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Once cancelled, reportState reaches nobody. The connection handler stays stored, but accept
    // passes it over when cancelled_ is set.
    onState_ = nullptr;
}

void FakeListener::accept(std::shared_ptr<Connection> connection) {
    NewConnectionHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) handler = onConnection_;
    }
    if (handler) {
        handler(std::move(connection));
    } else {
        connection->cancel();
    }
}

void FakeListener::reportState(ListenerState state, std::optional<ConnectionError> error) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = onState_;
    }
    if (handler) handler(state, error);
}

bool FakeListener::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool FakeListener::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool FakeListener::hasStateHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(onState_);
}

std::shared_ptr<Listener> FakeTransport::listen(std::uint16_t port, const LocalIdentity&, TrustDecision trust) {
    std::lock_guard lock(mutex_);
    // Counted before the busy check, so attempts that fail count too.
    ++listenCount_;
    if (busy_.contains(port)) throw std::system_error(EADDRINUSE, std::generic_category());
    auto listener = std::make_shared<FakeListener>(port, std::move(trust));
    // A second listen on the same port replaces the entry, and listener() then finds the newer
    // one.
    listeners_[port] = listener;
    return listener;
}

std::shared_ptr<Connection> FakeTransport::connect(const std::string& host, std::uint16_t port, const LocalIdentity&,
                                                   TrustDecision trust) {
    std::lock_guard lock(mutex_);
    if (!outboundQueue_) throw std::logic_error("FakeTransport makes no outbound connections.");
    auto connection = std::make_shared<FakeConnection>(outboundQueue_);
    outbound_.push_back(Outbound{host, port, std::move(trust), connection});
    return connection;
}

void FakeTransport::setOutboundQueue(std::shared_ptr<Executor> queue) {
    std::lock_guard lock(mutex_);
    outboundQueue_ = std::move(queue);
}

std::vector<FakeTransport::Outbound> FakeTransport::outbound() const {
    std::lock_guard lock(mutex_);
    return outbound_;
}

void FakeTransport::makeBusy(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    busy_.insert(port);
}

std::shared_ptr<FakeListener> FakeTransport::listener(std::uint16_t port) const {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(port);
    return found == listeners_.end() ? nullptr : found->second;
}

int FakeTransport::listenCount() const {
    std::lock_guard lock(mutex_);
    return listenCount_;
}

}  // namespace orvia::testing
