// The host's TLS connection on its own, over real loopback TLS, against a
// plain OpenSSL client that decides how its records reach the socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "base/asio_executor.hpp"
#include "base/unique_fd.hpp"
#include "core/channel/channel.hpp"
#include "core/identity/local_identity.hpp"
#include "core/identity/openssl_handles.hpp"
#include "core/identity/vault.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/free_port.hpp"

namespace orvia {
namespace {

constexpr auto replyWaitLimit = std::chrono::seconds(10);

Bytes pattern(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

struct Identity {
    Identity() : vault(std::make_shared<testing::FakeKeychain>(), "dev.lantrevo.orvia.test"), identity(vault, SystemClocks::shared()) {}
    Vault vault;
    LocalIdentity identity;
};

// The host's end: a listener whose first connection is started on a queue
// of its own and handed over once ready.
class HostEnd {
public:
    explicit HostEnd(int threads) : network_(std::make_unique<NetworkContext>(threads)) {
        transport_ = std::make_unique<TlsTransport>(*network_);
        listener_ = transport_->listen(0, self_.identity, [](const std::string&) { return true; });
        listener_->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
            connection->setStateHandler([this, connection](ConnectionState state, const std::optional<ConnectionError>&) {
                if (state == ConnectionState::ready) ready_.set_value(connection);
            });
            connection->start(connection->makeQueue("test"));
        });
        listener_->start();
    }
    ~HostEnd() {
        if (connection_) {
            connection_->setStateHandler(nullptr);
            connection_->cancel();
            connection_.reset();
        }
        listener_->cancel();
        listener_.reset();
        transport_.reset();
        network_.reset();
    }

    std::uint16_t port() const { return listener_->port(); }
    Connection* awaitConnection() {
        auto future = ready_.get_future();
        if (future.wait_for(replyWaitLimit) != std::future_status::ready) return nullptr;
        connection_ = future.get();
        return connection_.get();
    }

private:
    Identity self_;
    std::unique_ptr<NetworkContext> network_;
    std::unique_ptr<TlsTransport> transport_;
    std::shared_ptr<Listener> listener_;
    std::promise<std::shared_ptr<Connection>> ready_;
    std::shared_ptr<Connection> connection_;
};

struct Received {
    Bytes data;
    bool complete = false;
    std::optional<ConnectionError> error;
};

std::optional<Received> receive(Connection& connection, std::size_t minimum, std::size_t maximum) {
    auto done = std::make_shared<std::promise<Received>>();
    connection.receive(minimum, maximum, [done](Bytes data, bool complete, std::optional<ConnectionError> error) {
        done->set_value({std::move(data), complete, std::move(error)});
    });
    auto future = done->get_future();
    if (future.wait_for(replyWaitLimit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// A client that reads from its blocking socket through OpenSSL, but writes
// its records into memory first, so that the test decides how they reach
// the socket.
class RawPhone {
public:
    explicit RawPhone(std::uint16_t port) {
        context_.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_verify(context_.get(), SSL_VERIFY_NONE, nullptr);
        SSL_CTX_use_certificate(context_.get(), self_.identity.x509());
        SSL_CTX_use_PrivateKey(context_.get(), self_.identity.privateKey());
        fd_ = testing::connectLoopback(port);
        connected_ = fd_.valid();
        ssl_.reset(SSL_new(context_.get()));
        SSL_set_fd(ssl_.get(), fd_.get());
    }
    ~RawPhone() {
        ssl_.reset();
        context_.reset();
        ERR_clear_error();
    }

    bool handshake() {
        if (!connected_ || SSL_connect(ssl_.get()) != 1) return false;
        written_ = BIO_new(BIO_s_mem());
        SSL_set0_wbio(ssl_.get(), written_);  // the session owns it
        return true;
    }
    // One TLS record per item (of at most 16 KiB), not yet sent.
    Bytes seal(const std::vector<Bytes>& items) {
        for (const auto& item : items) SSL_write(ssl_.get(), item.data(), static_cast<int>(item.size()));
        Bytes records(static_cast<std::size_t>(BIO_ctrl_pending(written_)));
        BIO_read(written_, records.data(), static_cast<int>(records.size()));
        return records;
    }
    bool sendRaw(const std::uint8_t* data, std::size_t length) {
        while (length > 0) {
            const ssize_t sent = ::send(fd_.get(), data, length, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            length -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    bool sendRaw(const Bytes& bytes) { return sendRaw(bytes.data(), bytes.size()); }
    Bytes read(std::size_t length) {
        Bytes bytes(length);
        std::size_t have = 0;
        while (have < length) {
            const int count = SSL_read(ssl_.get(), bytes.data() + have, static_cast<int>(length - have));
            if (count <= 0) break;
            have += static_cast<std::size_t>(count);
        }
        bytes.resize(have);
        return bytes;
    }
    // Closes the TCP socket with no TLS goodbye.
    void closeSocket() { fd_.reset(); }

private:
    Identity self_;
    TlsContext context_;
    TlsSessionHandle ssl_;
    UniqueFd fd_;
    BIO* written_ = nullptr;
    bool connected_ = false;
};

// A record whose bytes come in two parts, the first behind a whole record:
// the receive delivers the whole record at once, without waiting for the
// rest of the next, and the next receive waits for it and delivers it whole.
TEST(TlsConnectionTest, ARecordSplitAcrossSegmentsArrivesWhole) {
    for (const std::size_t split : {std::size_t{3}, std::size_t{2'000}}) {
        SCOPED_TRACE(split);
        HostEnd host(1);
        RawPhone phone(host.port());
        ASSERT_TRUE(phone.handshake());
        Connection* connection = host.awaitConnection();
        ASSERT_TRUE(connection);
        const Bytes whole = pattern(1'000, 1);
        const Bytes body = pattern(5'000, 2);
        Bytes first = phone.seal({whole});
        const std::size_t wholeRecord = first.size();
        const Bytes second = phone.seal({body});
        first.insert(first.end(), second.begin(), second.end());
        ASSERT_TRUE(phone.sendRaw(first.data(), wholeRecord + split));
        auto received = receive(*connection, 1, 65'536);
        ASSERT_TRUE(received);
        EXPECT_FALSE(received->error);
        EXPECT_EQ(received->data, whole);
        auto rest = std::async(std::launch::async, [&] { return receive(*connection, 1, 65'536); });
        ASSERT_TRUE(phone.sendRaw(second.data() + split, second.size() - split));
        received = rest.get();
        ASSERT_TRUE(received);
        EXPECT_FALSE(received->error);
        EXPECT_EQ(received->data, body);
    }
}

// Records that arrived together and are buffered in TLS beyond the receive's
// maximum come in later receives without any new bytes on the socket; with
// room for a whole record, one receive takes every buffered record.
TEST(TlsConnectionTest, BufferedRecordsBeyondTheMaximumComeInLaterReceives) {
    struct Case {
        std::size_t recordSize;
        std::size_t records;
        std::size_t maximum;
        std::size_t firstReceive;
    };
    for (const Case& each : {Case{10'000, 3, 4'096, 4'096}, Case{1'000, 10, 65'536, 10'000}}) {
        SCOPED_TRACE(each.maximum);
        HostEnd host(1);
        RawPhone phone(host.port());
        ASSERT_TRUE(phone.handshake());
        Connection* connection = host.awaitConnection();
        ASSERT_TRUE(connection);
        std::vector<Bytes> items;
        Bytes expected;
        for (std::size_t i = 0; i < each.records; ++i) {
            items.push_back(pattern(each.recordSize, static_cast<std::uint8_t>(i)));
            expected.insert(expected.end(), items.back().begin(), items.back().end());
        }
        ASSERT_TRUE(phone.sendRaw(phone.seal(items)));
        Bytes got;
        std::vector<std::size_t> sizes;
        while (got.size() < expected.size()) {
            auto result = receive(*connection, 1, each.maximum);
            ASSERT_TRUE(result) << "no receive after " << got.size() << " bytes";
            ASSERT_FALSE(result->error);
            ASSERT_FALSE(result->data.empty());
            ASSERT_LE(result->data.size(), each.maximum);
            sizes.push_back(result->data.size());
            got.insert(got.end(), result->data.begin(), result->data.end());
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(sizes.front(), each.firstReceive);
    }
}

// The peer goes while a large frame is still being written: the frame's
// send and the one queued behind it complete with "Disconnected".
TEST(TlsConnectionTest, PeerClosingDuringAPendingWriteFailsTheSends) {
    HostEnd host(1);
    RawPhone phone(host.port());
    ASSERT_TRUE(phone.handshake());
    Connection* connection = host.awaitConnection();
    ASSERT_TRUE(connection);
    auto first = std::make_shared<std::promise<std::optional<ConnectionError>>>();
    auto second = std::make_shared<std::promise<std::optional<ConnectionError>>>();
    // More than both ends' socket buffers take while the phone reads nothing.
    connection->send(Bytes(32 << 20, 1), [first](std::optional<ConnectionError> error) { first->set_value(error); });
    connection->send(Bytes(10, 2), [second](std::optional<ConnectionError> error) { second->set_value(error); });
    auto firstDone = first->get_future();
    EXPECT_EQ(firstDone.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    phone.closeSocket();
    ASSERT_EQ(firstDone.wait_for(replyWaitLimit), std::future_status::ready);
    const auto firstError = firstDone.get();
    ASSERT_TRUE(firstError);
    EXPECT_EQ(firstError->description, channel_reason::disconnected);
    auto secondDone = second->get_future();
    ASSERT_EQ(secondDone.wait_for(replyWaitLimit), std::future_status::ready);
    EXPECT_TRUE(secondDone.get());
}

// Small messages back and forth with the network context on several
// threads: every message that arrives is received, none waits for the next.
TEST(TlsConnectionTest, EchoesEveryMessageWithTheNetworkOnSeveralThreads) {
    HostEnd host(4);
    RawPhone phone(host.port());
    ASSERT_TRUE(phone.handshake());
    Connection* connection = host.awaitConnection();
    ASSERT_TRUE(connection);
    for (int i = 0; i < 2'000; ++i) {
        const Bytes message = pattern(40, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(phone.sendRaw(phone.seal({message})));
        Bytes got;
        while (got.size() < message.size()) {
            auto result = receive(*connection, 1, 65'536);
            ASSERT_TRUE(result) << "message " << i << " did not arrive";
            ASSERT_FALSE(result->error);
            got.insert(got.end(), result->data.begin(), result->data.end());
        }
        ASSERT_EQ(got, message);
        auto sent = std::make_shared<std::promise<void>>();
        connection->send(got, [sent](std::optional<ConnectionError>) { sent->set_value(); });
        ASSERT_EQ(phone.read(message.size()), message);
        ASSERT_EQ(sent->get_future().wait_for(replyWaitLimit), std::future_status::ready);
    }
}

}  // namespace
}  // namespace orvia
