/*
 * Hands the chain's first certificate to LocalIdentity::pin, so both ends are pinned by one rule.
 */
#include "core/identity/peer_pin.hpp"

#include "core/identity/local_identity.hpp"

namespace orvia {

std::optional<std::string> peerPin(const STACK_OF(X509) * chain) {
    if (!chain || sk_X509_num(chain) < 1) return std::nullopt;
    return LocalIdentity::pin(sk_X509_value(chain, 0));
}

}  // namespace orvia
