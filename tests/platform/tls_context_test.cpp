/*
 * Runs TLS handshakes in memory between contexts built by makeTlsContext and checks which peers
 * get through; a separate test reads back the socket options that configureSocket sets. The
 * fixture gives two devices an identity each and a decision admitting just the other's pin. A test
 * then empties one side's admitted set, or puts a plain context in a device's place, and looks at
 * which side failed. The decisions log the pins they are asked about, which tells a refusal by the
 * decision from one that came before it.
 */
#include "platform/openssl/tls_context.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include "base/manual_executor.hpp"
#include "base/unique_fd.hpp"
#include "core/identity/ec_key.hpp"
#include "platform/posix/tcp_options.hpp"
#include "testing/fake_keychain.hpp"

namespace orvia {
namespace {

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Ssl = std::unique_ptr<SSL, SslFree>;

// A device identity in its own in-memory keychain.
struct Device {
    explicit Device(const Clocks& clocks)
        : vault(std::make_shared<testing::FakeKeychain>(), "dev.lantrevo.orvia.mac"), identity(vault, clocks) {}
    // Members are built in the order they are declared, so vault must stay above identity, which
    // is made from it.
    Vault vault;
    LocalIdentity identity;
};

// What a trust decision was asked, and its fixed answer.
struct Decision {
    explicit Decision(std::set<std::string> admitted) : admitted(std::move(admitted)) {}
    TrustDecision callable() {
        // The callable keeps a pointer to this object, so the Decision must stay in place while a
        // context can still call it. The set is searched at the time of the call, so a test may
        // change admitted after the context was made.
        return [this](const std::string& pin) {
            asked.push_back(pin);
            return admitted.contains(pin);
        };
    }
    std::set<std::string> admitted;
    std::vector<std::string> asked;
};

struct Outcome {
    bool client = false;
    bool server = false;
};

// Runs a handshake between two SSL objects over a pair of memory BIOs. In
// TLS 1.3 the client finishes before the server has judged its certificate,
// so a refusal by the server shows on the server's side.
Outcome handshake(SSL* client, SSL* server) {
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
    // Each SSL takes over its end of the pair, for reading and writing alike, and frees it with
    // itself.
    SSL_set_bio(client, clientEnd, clientEnd);
    SSL_set_bio(server, serverEnd, serverEnd);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    enum State { running, done, failed };
    State states[2] = {running, running};
    SSL* sides[2] = {client, server};
    // The limit ends a handshake in which a side keeps waiting for bytes that never come; that
    // side is still running then and is reported as not completed.
    for (int round = 0; round < 50 && (states[0] == running || states[1] == running); ++round) {
        for (int i = 0; i < 2; ++i) {
            if (states[i] != running) continue;
            const int rc = SSL_do_handshake(sides[i]);
            if (rc == 1) {
                states[i] = done;
            } else {
                const int error = SSL_get_error(sides[i], rc);
                // Wanting to read or write means only that the shared buffer is empty or full, so
                // the other side gets its turn. Other errors are final.
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) states[i] = failed;
            }
        }
    }
    // A refused handshake leaves entries in the thread's error queue, which SSL_get_error
    // consults, so they must not last into the next handshake.
    ERR_clear_error();
    return {states[0] == done, states[1] == done};
}

// A context with the given certificate and key, verifying nothing, for peers
// that break the rules.
TlsContext plainContext(X509* certificate, EVP_PKEY* key, int maximumVersion) {
    TlsContext context(SSL_CTX_new(TLS_method()));
    SSL_CTX_set_max_proto_version(context.get(), maximumVersion);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    // Without a certificate the key is ignored, and a client made from this context has none to
    // show.
    if (certificate) {
        SSL_CTX_use_certificate(context.get(), certificate);
        SSL_CTX_use_PrivateKey(context.get(), key);
    }
    return context;
}

CertificateHandle selfSigned(EVP_PKEY* key) {
    CertificateHandle certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    // The key and the dates must be set before signing, since the signature covers them.
    X509_set_pubkey(certificate.get(), key);
    X509_sign(certificate.get(), key, EVP_sha384());
    return certificate;
}

class TlsContextTest : public ::testing::Test {
protected:
    Ssl sslOf(const TlsContext& context) { return Ssl(SSL_new(context.get())); }

    VirtualClocks clocks;
    Device mac{clocks};
    Device phone{clocks};
    // Each device's decision holds the other's pin, so both devices come first. The contexts below
    // call into the decisions and, being declared last, are destroyed before them.
    Decision macDecision{{phone.identity.pin()}};
    Decision phoneDecision{{mac.identity.pin()}};
    TlsContext macContext = makeTlsContext(mac.identity, macDecision.callable());
    TlsContext phoneContext = makeTlsContext(phone.identity, phoneDecision.callable());
};

TEST_F(TlsContextTest, PairedPeersCompleteTls13AndSeeEachOthersPins) {
    const auto server = sslOf(macContext);
    const auto client = sslOf(phoneContext);
    const auto outcome = handshake(client.get(), server.get());
    ASSERT_TRUE(outcome.client && outcome.server);
    EXPECT_EQ(SSL_version(server.get()), TLS1_3_VERSION);
    EXPECT_EQ(peerPin(server.get()), phone.identity.pin());
    EXPECT_EQ(peerPin(client.get()), mac.identity.pin());
    EXPECT_EQ(macDecision.asked, std::vector<std::string>{phone.identity.pin()});
    EXPECT_EQ(phoneDecision.asked, std::vector<std::string>{mac.identity.pin()});
    // A resumed TLS 1.3 session skips the certificates and with them the pin check, so none may be
    // left to resume.
    EXPECT_FALSE(SSL_SESSION_is_resumable(SSL_get0_session(client.get())));
}

TEST_F(TlsContextTest, TheContextIsSetUpForPinnedTls13Only) {
    SSL_CTX* context = macContext.get();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(context), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_NE(SSL_CTX_get_options(context) & SSL_OP_NO_TICKET, 0u);
    EXPECT_EQ(SSL_CTX_get_num_tickets(context), 0u);
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(context), SSL_SESS_CACHE_OFF);
}

TEST_F(TlsContextTest, UnknownPinsAreRefusedOnEitherSide) {
    macDecision.admitted.clear();
    auto server = sslOf(macContext);
    auto client = sslOf(phoneContext);
    EXPECT_FALSE(handshake(client.get(), server.get()).server);
    EXPECT_EQ(macDecision.asked, std::vector<std::string>{phone.identity.pin()});

    // The server admits the phone again, so that the second refusal can come only from the phone's
    // own decision.
    macDecision.admitted = {phone.identity.pin()};
    phoneDecision.admitted.clear();
    server = sslOf(macContext);
    client = sslOf(phoneContext);
    EXPECT_FALSE(handshake(client.get(), server.get()).client);
}

TEST_F(TlsContextTest, PeersBreakingTheRulesNeverReachTheTrustDecision) {
    PrivateKeyHandle p384(EVP_EC_gen("P-384"));
    const auto p384Certificate = selfSigned(p384.get());
    struct Case {
        const char* label;
        TlsContext client;
    };
    Case cases[] = {
        {"no client certificate", plainContext(nullptr, nullptr, TLS1_3_VERSION)},
        {"TLS 1.2 only", plainContext(phone.identity.x509(), phone.identity.privateKey(), TLS1_2_VERSION)},
        {"leaf without a P-256 key", plainContext(p384Certificate.get(), p384.get(), TLS1_3_VERSION)},
    };
    // The paired phone's certificate behind a foreign leaf does not stand in for it.
    SSL_CTX_add1_chain_cert(cases[2].client.get(), phone.identity.x509());
    // The server is the usual one that admits the phone. The TLS 1.2 case shows the phone's real
    // certificate, so its version alone must stop it.
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        macDecision.asked.clear();
        const auto server = sslOf(macContext);
        const auto client = sslOf(c.client);
        EXPECT_FALSE(handshake(client.get(), server.get()).server);
        EXPECT_TRUE(macDecision.asked.empty());
        EXPECT_FALSE(peerPin(server.get()));
    }
}

TEST(TcpOptions, ConfigureSocketSetsNoDelayAndKeepalive) {
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    const int fd = socket.get();
    ASSERT_GE(fd, 0);
    configureSocket(fd);
    const auto option = [fd](int level, int name) {
        // Starts at a value no check expects, so a failing getsockopt cannot pass for a set
        // option.
        int value = -1;
        socklen_t length = sizeof value;
        ::getsockopt(fd, level, name, &value, &length);
        return value;
    };
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // With these values a silent peer is given up after about 10 + 3 * 3 = 19 seconds.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 3);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_THROW(configureSocket(-1), std::system_error);
}

}  // namespace
}  // namespace orvia
