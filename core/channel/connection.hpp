#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/executor.hpp"

namespace orvia {

// The states of a network connection, as its state handler reports them.
enum class ConnectionState { setup, waiting, preparing, ready, failed, cancelled };

// An error of a connection: its description, and whether TLS raised it (a
// failed handshake, a refused peer, a bad record or alert). A peer that goes
// away is not a TLS error.
struct ConnectionError {
    std::string description;
    bool isTls = false;

    bool operator==(const ConnectionError&) const = default;
};

// A host-and-port endpoint; `host` is the numeric address.
struct NetworkEndpoint {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const NetworkEndpoint&) const = default;
};

// One TLS connection with mutual certificate authentication, handed over
// unstarted: by a listener (inbound) or by Transport::connect (outbound).
//
// Every handler and completion runs on the executor given to `start`, one at
// a time. Each receive and each send completion runs exactly once: after
// `cancel`, or when the connection failed, the outstanding ones complete with
// an error. Methods may be called from any thread.
class Connection {
public:
    using StateHandler = std::function<void(ConnectionState state, const std::optional<ConnectionError>& error)>;
    using ViabilityHandler = std::function<void(bool viable)>;
    using BetterPathHandler = std::function<void(bool available)>;
    // Data that arrived (possibly empty); `isComplete` once the peer has ended
    // the stream (no more data follows); an error when the receive failed.
    using ReceiveCompletion = std::function<void(Bytes data, bool isComplete, std::optional<ConnectionError> error)>;
    // Called once the bytes were handed to the network, or with the error that
    // kept them from it.
    using SendCompletion = std::function<void(std::optional<ConnectionError> error)>;

    virtual ~Connection() = default;

    // Handlers; an empty function removes one. Set them before `start`.
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setViabilityHandler(ViabilityHandler handler) = 0;
    virtual void setBetterPathHandler(BetterPathHandler handler) = 0;

    // A new serial queue suited to run this connection's work (on the network
    // threads that serve its socket).
    virtual std::shared_ptr<Executor> makeQueue(const std::string& label) = 0;

    // Starts connecting (outbound) or the handshake (inbound); handlers and
    // completions run on `queue` from now on. Called once.
    virtual void start(std::shared_ptr<Executor> queue) = 0;

    // Asks for at least `minimum` and at most `maximum` bytes. One receive at
    // a time.
    virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) = 0;

    // Sends the bytes as one message, after those sent before.
    virtual void send(Bytes data, SendCompletion completion) = 0;

    // Ends the connection: sends in progress finish, queued ones complete
    // with an error, TLS says goodbye (close_notify) and the socket closes.
    // Harmless when repeated.
    virtual void cancel() = 0;

    // The pin of the peer's own (leaf) certificate; absent before ready.
    virtual std::optional<std::string> peerPin() const = 0;

    // The remote endpoint of the current path; absent before the socket is
    // connected.
    virtual std::optional<NetworkEndpoint> remoteEndpoint() const = 0;
};

}  // namespace orvia
