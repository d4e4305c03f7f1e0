#pragma once
#include <optional>
#include <string>

#include <openssl/x509.h>

namespace orvia {

// The pin of a TLS peer, from its certificate chain as the TLS stack gives it
// (the peer's own certificate first). Only that first certificate counts: the
// handshake proves possession of its key alone, so a later certificate never
// stands in for it. Absent when the chain is empty or the first certificate
// has no readable P-256 key; such a peer is refused.
std::optional<std::string> peerPin(const STACK_OF(X509) * chain);

}  // namespace orvia
