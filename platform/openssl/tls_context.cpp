#include "platform/openssl/tls_context.hpp"

#include <mutex>

#include <openssl/x509_vfy.h>

#include "core/orvia_error.hpp"

namespace orvia {

namespace {

// Stands for the process's one verification queue ("dev.orvia.network"):
// every verification of every context runs under it.
std::mutex& verificationQueue() {
    static std::mutex queue;
    return queue;
}

void freeDecision(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<TrustDecision*>(pointer);
}

// The slot of an SSL_CTX that holds its trust decision; freed with the context.
int decisionSlot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeDecision);
    return slot;
}

int verifyPeer(X509_STORE_CTX* store, void* argument) {
    const auto* decision = static_cast<const TrustDecision*>(argument);
    std::lock_guard queue(verificationQueue());
    const auto pin = LocalIdentity::pin(X509_STORE_CTX_get0_cert(store));
    if (pin && (*decision)(*pin)) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

[[noreturn]] void contextFailure() {
    throw OrviaError::invalid("Could not set up TLS.");
}

}  // namespace

TlsContext makeTlsContext(const LocalIdentity& identity, TrustDecision trustDecision) {
    TlsContext context(SSL_CTX_new(TLS_method()));
    if (!context || decisionSlot() < 0) contextFailure();
    auto* decision = new TrustDecision(std::move(trustDecision));
    if (SSL_CTX_set_ex_data(context.get(), decisionSlot(), decision) != 1) {
        delete decision;
        contextFailure();
    }
    SSL_CTX* ctx = context.get();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_use_certificate(ctx, identity.x509()) != 1 || SSL_CTX_use_PrivateKey(ctx, identity.privateKey()) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1 || SSL_CTX_set_num_tickets(ctx, 0) != 1)
        contextFailure();
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &verifyPeer, decision);
    return context;
}

std::optional<std::string> peerPin(const SSL* ssl) {
    if (!ssl) return std::nullopt;
    return LocalIdentity::pin(SSL_get0_peer_certificate(ssl));
}

}  // namespace orvia
