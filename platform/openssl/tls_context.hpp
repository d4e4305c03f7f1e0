#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <openssl/ssl.h>

#include "core/identity/local_identity.hpp"
#include "core/identity/openssl_handles.hpp"

namespace orvia {

// Decides whether a peer with this pin may complete the handshake.
using TrustDecision = std::function<bool(const std::string& pin)>;

// The TLS context of every listener and outbound connection: TLS 1.3 only,
// the local identity's certificate and key, a mandatory peer certificate, no
// session tickets, cache or resumption. The peer is verified by its pin alone
// (chain, dates and names are not consulted): the handshake completes exactly
// when the peer's own certificate yields a pin and `trustDecision` admits it.
// Verifications of all contexts run one at a time. Throws OrviaError when the
// context cannot be built, after logging the step that failed with OpenSSL's
// own account of it.
TlsContext makeTlsContext(const LocalIdentity& identity, TrustDecision trustDecision);

// The same context for a certificate and its private key.
TlsContext makeTlsContext(X509* certificate, EVP_PKEY* privateKey, TrustDecision trustDecision);

// The pin of the peer of an established connection, from its own (leaf)
// certificate; absent before the handshake or without a readable P-256 key.
std::optional<std::string> peerPin(const SSL* ssl);

}  // namespace orvia
