#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/channel/transport.hpp"
#include "testing/fake_connection.hpp"

namespace orvia::testing {

// A listener that a test feeds: `accept` hands a connection to the
// new-connection handler at once, on the test's thread; with none set the
// connection is cancelled, as a real listener does.
class FakeListener final : public Listener {
public:
    FakeListener(std::uint16_t port, TrustDecision trust) : port_(port), trust_(std::move(trust)) {}

    void setNewConnectionHandler(NewConnectionHandler handler) override;
    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    std::uint16_t port() const override { return port_; }

    // Script.
    void accept(std::shared_ptr<Connection> connection);
    void reportState(ListenerState state, std::optional<ConnectionError> error = std::nullopt);

    // What the owner did.
    bool started() const;
    bool cancelled() const;
    bool hasStateHandler() const;
    // The trust decision the listener was created with.
    bool trusts(const std::string& pin) const { return trust_(pin); }

private:
    mutable std::mutex mutex_;
    std::uint16_t port_;
    TrustDecision trust_;
    NewConnectionHandler onConnection_;
    StateHandler onState_;
    bool started_ = false;
    bool cancelled_ = false;
};

// Creates FakeListeners. A port marked busy fails to listen with the system's
// "Address already in use". Outbound connections are FakeConnections once a
// queue for them is set, recorded in the order made.
class FakeTransport final : public Transport {
public:
    // One outbound connection and what it was asked for.
    struct Outbound {
        std::string host;
        std::uint16_t port = 0;
        TrustDecision trust;
        std::shared_ptr<FakeConnection> connection;
    };

    std::shared_ptr<Listener> listen(std::uint16_t port, const LocalIdentity& identity, TrustDecision trust) override;
    std::shared_ptr<Connection> connect(const std::string& host, std::uint16_t port, const LocalIdentity& identity,
                                        TrustDecision trust) override;

    void makeBusy(std::uint16_t port);
    // The queue that outbound connections hand out; without one, connect
    // throws std::logic_error.
    void setOutboundQueue(std::shared_ptr<Executor> queue);
    std::vector<Outbound> outbound() const;
    // The listener made for `port`, if any.
    std::shared_ptr<FakeListener> listener(std::uint16_t port) const;
    int listenCount() const;

private:
    mutable std::mutex mutex_;
    std::set<std::uint16_t> busy_;
    std::map<std::uint16_t, std::shared_ptr<FakeListener>> listeners_;
    int listenCount_ = 0;
    std::shared_ptr<Executor> outboundQueue_;
    std::vector<Outbound> outbound_;
};

}  // namespace orvia::testing
