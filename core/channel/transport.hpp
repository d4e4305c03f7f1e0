#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/channel/connection.hpp"
#include "core/channel/listener.hpp"
#include "core/identity/local_identity.hpp"

namespace orvia {

// Decides whether a peer with this pin may complete the handshake. Called
// during verification, one call at a time for the whole process.
using TrustDecision = std::function<bool(const std::string& pin)>;

// Creates the TLS listeners and outbound connections of the program. Every
// handshake uses TLS 1.3 with `identity`'s certificate, requires the peer's
// certificate and admits the peer exactly when `trust` accepts the pin of
// that certificate; no session is resumed. Sockets run without delay and with
// keepalive (10 s idle, 3 s interval, 3 probes).
class Transport {
public:
    virtual ~Transport() = default;

    // A listener bound to `port` (0: a free port) on every local address,
    // IPv6 and IPv4 alike. Throws std::system_error when the port cannot be
    // bound (its what() is the system's text, e.g. "Address already in use")
    // and OrviaError when TLS cannot be set up.
    virtual std::shared_ptr<Listener> listen(std::uint16_t port, const LocalIdentity& identity,
                                             TrustDecision trust) = 0;

    // An outbound connection to host:port, unstarted. Once started it
    // connects (8 s limit; a connect that fails or times out leaves the
    // connection waiting with that error), then runs the handshake.
    virtual std::shared_ptr<Connection> connect(const std::string& host, std::uint16_t port,
                                                const LocalIdentity& identity, TrustDecision trust) = 0;
};

}  // namespace orvia
