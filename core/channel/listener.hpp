#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/channel/connection.hpp"

namespace orvia {

enum class ListenerState { setup, waiting, ready, failed, cancelled };

// A TCP listener whose connections carry mutually authenticated TLS. It is
// bound when created (Transport::listen); `start` begins accepting. Handlers
// run on the network queue ("dev.orvia.network"), never concurrently.
class Listener {
public:
    // An inbound connection, unstarted; its owner starts or cancels it.
    using NewConnectionHandler = std::function<void(std::shared_ptr<Connection> connection)>;
    using StateHandler = std::function<void(ListenerState state, const std::optional<ConnectionError>& error)>;

    virtual ~Listener() = default;

    // Set before `start`; an empty function removes one. A listener without
    // a new-connection handler cancels what it accepts.
    virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
    virtual void setStateHandler(StateHandler handler) = 0;

    // Reports ready, then accepts until cancelled or failed. Called once.
    virtual void start() = 0;

    // Stops accepting and closes the port. Once it returns no handler is
    // called again (one running on the network queue at that moment has
    // returned), so what they capture may go. Harmless when repeated.
    virtual void cancel() = 0;

    // The port it is bound to (the chosen one when created with port 0).
    virtual std::uint16_t port() const = 0;
};

}  // namespace orvia
