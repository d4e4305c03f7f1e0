/*
 * Gives each listen or connect call its own TLS context, built from the caller's identity and
 * trust decision. Listeners all accept on the one strand made in the constructor, while outbound
 * connections receive only the io_context.
 */
#include "platform/openssl/tls_transport.hpp"

#include <utility>

#include "platform/openssl/tls_connection.hpp"
#include "platform/openssl/tls_context.hpp"
#include "platform/openssl/tls_listener.hpp"

namespace orvia {

TlsTransport::TlsTransport(NetworkContext& network)
    : network_(network), networkQueue_(network.makeStrand(networkQueueLabel)) {}

std::shared_ptr<Listener> TlsTransport::listen(std::uint16_t port, const LocalIdentity& identity,
                                               TrustDecision trust) {
    // Built before the port is bound, so a TLS set-up failure throws without opening a socket.
    auto tls = shareTlsContext(makeTlsContext(identity, std::move(trust)));
    return TlsListener::create(network_.io(), networkQueue_, std::move(tls), port);
}

std::shared_ptr<Connection> TlsTransport::connect(const std::string& host, std::uint16_t port,
                                                  const LocalIdentity& identity, TrustDecision trust) {
    auto tls = shareTlsContext(makeTlsContext(identity, std::move(trust)));
    return TlsConnection::outbound(network_.io(), std::move(tls), host, port);
}

}  // namespace orvia
