#include "platform/openssl/tls_context.hpp"

#include <array>
#include <mutex>
#include <string>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "base/log.hpp"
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

// OpenSSL's error queue of this thread, oldest first, emptied.
std::string takeErrorQueue() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> line{};
        ERR_error_string_n(code, line.data(), line.size());
        if (!text.empty()) text += "; ";
        text += line.data();
    }
    return text.empty() ? "no error recorded" : text;
}

// Logs the step that failed with OpenSSL's text and throws the user's text.
[[noreturn]] void contextFailure(const char* step) {
    static const Logger log("Network");
    log.error(std::string("TLS set-up failed at ") + step + ": " + takeErrorQueue());
    throw OrviaError::invalid("Could not set up TLS.");
}

// Each step of the set-up names itself in the log when OpenSSL refuses it.
void require(bool succeeded, const char* step) {
    if (!succeeded) contextFailure(step);
}

}  // namespace

TlsContext makeTlsContext(const LocalIdentity& identity, TrustDecision trustDecision) {
    return makeTlsContext(identity.x509(), identity.privateKey(), std::move(trustDecision));
}

TlsContext makeTlsContext(X509* certificate, EVP_PKEY* privateKey, TrustDecision trustDecision) {
    ERR_clear_error();  // so that the log names only what this set-up met
    TlsContext context(SSL_CTX_new(TLS_method()));
    require(context != nullptr, "creating the context");
    require(decisionSlot() >= 0, "reserving the trust decision's slot");
    auto* decision = new TrustDecision(std::move(trustDecision));
    if (SSL_CTX_set_ex_data(context.get(), decisionSlot(), decision) != 1) {
        delete decision;
        contextFailure("attaching the trust decision");
    }
    SSL_CTX* ctx = context.get();
    require(SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1, "setting the lowest version to TLS 1.3");
    require(SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1, "setting the highest version to TLS 1.3");
    require(SSL_CTX_use_certificate(ctx, certificate) == 1, "using the certificate");
    require(SSL_CTX_use_PrivateKey(ctx, privateKey) == 1, "using the private key");
    require(SSL_CTX_check_private_key(ctx) == 1, "matching the private key to the certificate");
    require(SSL_CTX_set_num_tickets(ctx, 0) == 1, "turning session tickets off");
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
