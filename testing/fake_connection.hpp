#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "core/channel/connection.hpp"
#include "core/wire/wire_message.hpp"

namespace orvia::testing {

// A scripted connection for unit tests on virtual time. The test plays the
// network: it reports states, delivers received bytes and completes sends when
// it chooses. Everything the connection reports runs as work posted to the
// queue given to `start` (a ManualExecutor), so it happens when the test runs
// that executor. Like a real connection, it completes every receive and send
// exactly once: `cancel` completes the outstanding ones with an error.
// Create it with std::make_shared.
class FakeConnection final : public Connection, public std::enable_shared_from_this<FakeConnection> {
public:
    // The error with which cancelled work completes.
    static inline const ConnectionError cancelledError{"Operation canceled", false};

    // `queue` is what makeQueue hands out; `peerPin` what the peer's
    // certificate yields once ready.
    explicit FakeConnection(std::shared_ptr<Executor> queue,
                            std::optional<std::string> peerPin = std::string(64, 'a'));

    // Connection.
    void setStateHandler(StateHandler handler) override;
    void setViabilityHandler(ViabilityHandler handler) override;
    void setBetterPathHandler(BetterPathHandler handler) override;
    std::shared_ptr<Executor> makeQueue(const std::string& label) override;
    void start(std::shared_ptr<Executor> queue) override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
    void send(Bytes data, SendCompletion completion) override;
    void cancel() override;
    std::optional<std::string> peerPin() const override;
    std::optional<NetworkEndpoint> remoteEndpoint() const override;

    // Script: what the network reports.
    void reportState(ConnectionState state, std::optional<ConnectionError> error = std::nullopt);
    void reportViability(bool viable);
    void reportBetterPath(bool available);
    // Bytes from the peer; each receive takes at most what it asked for.
    // `isComplete` marks the end of the stream after these bytes.
    void deliver(const Bytes& data, bool isComplete = false);
    void deliverFrames(const std::vector<WireMessage>& messages);  // framed, in one chunk
    void deliverError(ConnectionError error);
    // Completes the oldest `count` outstanding sends (all when absent).
    void completeSends(std::optional<std::size_t> count = std::nullopt,
                       std::optional<ConnectionError> error = std::nullopt);
    void setPeerPin(std::optional<std::string> pin);
    void setRemoteEndpoint(std::optional<NetworkEndpoint> endpoint);

    // What the owner did.
    bool started() const;
    bool cancelled() const;
    bool hasStateHandler() const;
    std::size_t receiveCount() const;   // receives asked for
    bool receivePending() const;
    std::size_t lastReceiveMaximum() const;
    std::vector<Bytes> sentFrames() const;          // every send, in order
    std::vector<WireMessage> sentMessages() const;  // the same, parsed
    std::size_t pendingSends() const;               // not yet completed

private:
    struct Send {
        std::size_t length;
        SendCompletion completion;
    };

    void post(std::function<void()> work);  // to the started queue
    void callStateHandler(ConnectionState state, std::optional<ConnectionError> error);
    void serveReceive(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::shared_ptr<Executor> handedOut_;
    std::shared_ptr<Executor> queue_;
    std::optional<std::string> peerPin_;
    std::optional<NetworkEndpoint> endpoint_{NetworkEndpoint{"192.0.2.10", 52000}};
    StateHandler stateHandler_;
    ViabilityHandler viabilityHandler_;
    BetterPathHandler betterPathHandler_;
    bool started_ = false;
    bool cancelled_ = false;
    // Inbound.
    std::deque<std::uint8_t> inbound_;
    bool inboundComplete_ = false;
    std::optional<ConnectionError> inboundError_;
    std::optional<ReceiveCompletion> receive_;
    std::size_t receiveMaximum_ = 0;
    std::size_t receiveCount_ = 0;
    // Outbound.
    std::vector<Bytes> sent_;
    std::deque<Send> sends_;
};

}  // namespace orvia::testing
