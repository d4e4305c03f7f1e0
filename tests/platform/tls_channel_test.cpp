// Channels over real loopback TLS: the host's listeners and the scripted
// test phone, each on its own network context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/asio_executor.hpp"
#include "base/unique_fd.hpp"
#include "core/channel/channel.hpp"
#include "core/identity/openssl_handles.hpp"
#include "core/wire/frame.hpp"
#include "core/trust/trust_policy.hpp"
#include "platform/openssl/tls_context.hpp"
#include "platform/openssl/tls_listener.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/free_port.hpp"
#include "testing/test_phone.hpp"

namespace orvia {
namespace {

using ::testing::ElementsAre;

// Both ends are expected to close with exactly this text when the handshake is refused, whichever
// side refused it, so a change of its wording in the channel code must be made here too.
const std::string pairingText = "Orvia could not verify this pairing. Pair again on your Mac.";
// A wait returns as soon as its condition holds, so only a failing test spends the full ten
// seconds.
constexpr auto waitLimit = std::chrono::seconds(10);

// The host's end: its identity, a trust policy and one listener whose
// accepted connections become started channels, recorded in order.
class MacEnd {
public:
    // What one channel's callbacks have reported so far. The entries in the list change under
    // `mutex_` on the network's side, so tests work on the copy that `await` returns.
    // `closeReason` stays empty until the channel has closed.
    struct Accepted {
        std::shared_ptr<Channel> channel;
        bool ready = false;
        std::vector<WireMessage> messages;
        std::optional<std::string> closeReason;
    };

    // `identity` is built from `vault_`, so `vault_` must stay declared above it: members are
    // initialised in the order of their declaration, not in that of this list.
    MacEnd()
        : vault_(std::make_shared<testing::FakeKeychain>(), "dev.lantrevo.orvia.mac"),
          identity(vault_, SystemClocks::shared()) {}

    // Teardown runs from the outside in: channels, listener, transport, then the network they run
    // on. The network is reset by hand because `mutex_`, `changed_` and `accepted_` are declared
    // after it and would otherwise be destroyed first, while callbacks could still use them.
    ~MacEnd() {
        std::vector<Accepted> channels;
        {
            // The flag and the move share one lock, so a connection arriving now is either in the
            // moved list and closed below, or sees `stopping_` in `accept` and is cancelled there.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            channels = std::move(accepted_);
        }
        // Closing happens outside the lock because the close handler takes `mutex_` itself; a
        // handler run on this thread would deadlock.
        for (auto& each : channels) each.channel->close("Disconnected");
        channels.clear();
        // A test that has not called `listen` has no listener to cancel.
        if (listener) listener->cancel();
        listener.reset();
        transport_.reset();
        network_.reset();
    }

    // Listens on a free port; `enrolmentAdmits` as on the control port.
    std::uint16_t listen(bool enrolmentAdmits) {
        // Port 0 lets the system choose a free port, which `port()` then reports. The lambda
        // counts a question before the policy answers it, so `trustAsked` includes refusals and
        // stays 0 when a handshake fails before the pin check.
        listener = transport_->listen(0, identity, [this, enrolmentAdmits](const std::string& pin) {
            ++trustAsked;
            return policy.allows(pin, enrolmentAdmits);
        });
        // The handler is set before `start`, so that the first connection already finds it.
        listener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) { accept(connection); });
        listener->start();
        return listener->port();
    }

    // Hands the policy one peer and an enrolment deadline in the distant past, so only this pin
    // can pass. `openEnrolment` does the reverse, with no peers and a deadline still ahead. No
    // test uses both on one MacEnd.
    void pair(const std::string& pin) { policy.update({PeerRecord(pin, "iPhone", "", 0)}, distantPast); }
    void openEnrolment() { policy.update({}, Date{SystemClocks::shared().now().sinceReferenceDate + 300}); }

    // Waits until channel `index` satisfies `done`; returns a copy of it.
    template <class Done>
    std::optional<Accepted> await(std::size_t index, Done done) {
        // `done` runs with `mutex_` held, so it must not call back into this class. The size is
        // tested first, since the connection may not have been accepted yet and `accepted_[index]`
        // would be out of range.
        std::unique_lock lock(mutex_);
        const bool met = changed_.wait_for(lock, waitLimit, [&] { return accepted_.size() > index && done(accepted_[index]); });
        if (!met) return std::nullopt;
        // A copy, made while the lock is still held, because callbacks may go on changing the
        // entry once it is released.
        return accepted_[index];
    }
    // A timeout gives an empty result, which compares unequal to any expected text, so the
    // caller's EXPECT_EQ fails without a separate check.
    std::optional<std::string> awaitClose(std::size_t index) {
        auto channel = await(index, [](const Accepted& a) { return a.closeReason.has_value(); });
        return channel ? channel->closeReason : std::nullopt;
    }
    std::shared_ptr<Channel> awaitReady(std::size_t index) {
        auto channel = await(index, [](const Accepted& a) { return a.ready; });
        return channel ? channel->channel : nullptr;
    }

    TlsTransport& transport() { return *transport_; }

    TrustPolicy policy{SystemClocks::shared()};
    std::atomic<int> trustAsked{0};
    std::shared_ptr<Listener> listener;

private:
    // Records the connection first, then sets the handlers, and starts the channel last. In that
    // order an early event already finds both its handler and its entry in the list.
    void accept(const std::shared_ptr<Connection>& connection) {
        auto channel = Channel::create(connection);
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                // The owner is being destroyed: the connection is dropped and gets no entry, as
                // nobody would close its channel later.
                connection->cancel();
                return;
            }
            // The index is read under the same lock as the insertion, so it names this channel's
            // entry. The callbacks keep the index rather than a reference, because a later
            // `push_back` may move the whole vector.
            index = accepted_.size();
            accepted_.push_back({channel});
        }
        // Each handler holds its own copy of this helper. It applies the change under the lock and
        // wakes `await`. The bounds check drops reports that come after the destructor has taken
        // the list away.
        auto update = [this, index](auto change) {
            std::lock_guard lock(mutex_);
            if (index < accepted_.size()) change(accepted_[index]);
            changed_.notify_all();
        };
        channel->setOnReady([update] { update([](Accepted& a) { a.ready = true; }); });
        channel->setOnMessage([update](WireMessage message) {
            update([&](Accepted& a) { a.messages.push_back(std::move(message)); });
        });
        channel->setOnClose([update](const std::string& reason) { update([&](Accepted& a) { a.closeReason = reason; }); });
        channel->start();
    }

    std::unique_ptr<NetworkContext> network_ = std::make_unique<NetworkContext>(1);
    // Built from `*network_`, so it has to stay declared after it.
    std::unique_ptr<TlsTransport> transport_ = std::make_unique<TlsTransport>(*network_);
    Vault vault_;

public:
    LocalIdentity identity;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Accepted> accepted_;
    // Guarded by `mutex_`, together with `accepted_`.
    bool stopping_ = false;
};

TEST(TlsChannelTest, PairedPhoneIsAdmittedAndMessagesFlowBothWays) {
    MacEnd mac;
    testing::TestPhone phone;
    mac.pair(phone.pin());
    const auto port = mac.listen(/*enrolmentAdmits=*/false);

    phone.connect(port, mac.identity.pin());
    ASSERT_TRUE(phone.awaitReady());
    EXPECT_EQ(phone.channel()->peerPin(), mac.identity.pin());
    auto channel = mac.awaitReady(0);
    ASSERT_TRUE(channel);
    // Each end must see the other's pin, which shows that both certificates were exchanged and
    // read.
    EXPECT_EQ(channel->peerPin(), phone.pin());
    const auto endpoint = channel->connection()->remoteEndpoint();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->host, "127.0.0.1");
    const auto macEndpoint = phone.channel()->connection()->remoteEndpoint();
    ASSERT_TRUE(macEndpoint);
    EXPECT_EQ(*macEndpoint, (NetworkEndpoint{"127.0.0.1", port}));

    phone.send(MessageKind::ping, Bytes{1, 2, 3});
    auto got = mac.await(0, [](const MacEnd::Accepted& a) { return !a.messages.empty(); });
    ASSERT_TRUE(got);
    // One message was sent, so the list must hold exactly that one, with its body unchanged.
    EXPECT_THAT(got->messages, ElementsAre(WireMessage(MessageKind::ping, Bytes{1, 2, 3})));

    const Bytes frameBody(4'194'304, 0x3c);  // the largest message, in both directions' limits
    channel->send(MessageKind::videoFrame, frameBody);
    // A small message behind the largest one shows that the stream is still in step after 4 MiB (4
    // * 1024 * 1024 = 4,194,304 bytes).
    channel->send(MessageKind::pong, Bytes{1, 2, 3});
    auto video = phone.awaitKind(MessageKind::videoFrame);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->body, frameBody);
    EXPECT_TRUE(phone.awaitKind(MessageKind::pong));
}

// Who passes the handshake: a paired pin anywhere; an unknown pin only on the
// control listener while enrolment is open. A refused phone's channel and
// the host's channel both close with the pairing text.
TEST(TlsChannelTest, TrustDecisionOfEachListener) {
    // One row per decision. `enrolmentAdmits` false stands for the video listener, where an open
    // enrolment must not help an unknown pin: row two is refused there, while row three, with the
    // same phone state, is admitted on control.
    struct Case {
        const char* name;
        bool paired;
        bool enrolmentOpen;
        bool enrolmentAdmits;  // control listener
        bool admitted;
    };
    const Case cases[] = {
        {"paired on video", true, false, false, true},
        {"unpaired on video with enrolment open", false, true, false, false},
        {"unpaired on control with enrolment open", false, true, true, true},
        {"unpaired on control with enrolment closed", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ends are new for each row, so index 0 and the count in `trustAsked` belong to this
        // row alone.
        MacEnd mac;
        testing::TestPhone phone;
        if (c.paired) mac.pair(phone.pin());
        if (c.enrolmentOpen) mac.openEnrolment();
        const auto port = mac.listen(c.enrolmentAdmits);
        phone.connect(port, mac.identity.pin());
        if (c.admitted) {
            EXPECT_TRUE(phone.awaitReady());
            EXPECT_TRUE(mac.awaitReady(0));
        } else {
            EXPECT_EQ(phone.awaitClose(), pairingText);
            EXPECT_EQ(mac.awaitClose(0), pairingText);
        }
        // Exactly one question in every row: the refused phones also got as far as the pin check
        // and were turned away by its answer.
        EXPECT_EQ(mac.trustAsked.load(), 1);
    }
}

TEST(TlsChannelTest, PhoneRefusesAMacWithAnotherPin) {
    MacEnd mac;
    testing::TestPhone phone;
    // The host would accept this phone, so the refusal can only come from the phone's own check.
    // In TLS 1.3 a client verifies the server's certificate before it sends its own, and the host
    // learns of the refusal from the failed handshake.
    mac.pair(phone.pin());
    const auto port = mac.listen(false);
    phone.connect(port, std::string(64, '0'));
    EXPECT_EQ(phone.awaitClose(), pairingText);
    EXPECT_EQ(mac.awaitClose(0), pairingText);
}

// A plain OpenSSL client on a blocking loopback socket.
class RawClient {
public:
    // `maxVersion` caps the protocol the client offers. A null `identity` makes a client that has
    // no certificate to present. The host's certificate is not checked, so a failed handshake is
    // the host's doing.
    RawClient(std::uint16_t port, int maxVersion, const LocalIdentity* identity) {
        context_.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_max_proto_version(context_.get(), maxVersion);
        SSL_CTX_set_verify(context_.get(), SSL_VERIFY_NONE, nullptr);
        if (identity) {
            SSL_CTX_use_certificate(context_.get(), identity->x509());
            SSL_CTX_use_PrivateKey(context_.get(), identity->privateKey());
        }
        fd_ = testing::connectLoopback(port);
        connected_ = fd_.valid();
        ssl_.reset(SSL_new(context_.get()));
        // OpenSSL only borrows the descriptor here; `fd_` still owns it and closes it.
        SSL_set_fd(ssl_.get(), fd_.get());
    }
    ~RawClient() {
        ssl_.reset();
        context_.reset();
        closeSocket();
        // OpenSSL's error queue belongs to the thread. Entries left by a refused handshake could
        // make SSL_get_error misreport a later client on this thread.
        ERR_clear_error();
    }
    bool handshake() { return connected_ && SSL_connect(ssl_.get()) == 1; }
    bool write(const Bytes& bytes) {
        // On a blocking socket SSL_write returns only once everything is written or it has failed,
        // so any other count is a failure.
        return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    bool readSomething() {
        std::uint8_t buffer[256];
        // An alert, a goodbye and a broken socket all return 0 or less, and so count as nothing
        // read.
        return SSL_read(ssl_.get(), buffer, sizeof buffer) > 0;
    }
    // Reads until the stream ends; returns the messages and how it ended
    // (SSL_ERROR_ZERO_RETURN after the peer's close_notify).
    std::pair<std::vector<WireMessage>, int> readToEnd() {
        // The reader outlives the single reads because a large frame spans many of them: one
        // SSL_read returns at most one TLS record, 16 KiB of data.
        MessageReader reader;
        std::vector<WireMessage> messages;
        std::vector<std::uint8_t> buffer(65'536);
        while (true) {
            const int length = SSL_read(ssl_.get(), buffer.data(), static_cast<int>(buffer.size()));
            // SSL_get_error needs the result of the call just made and must follow it on the same
            // thread, with no other OpenSSL call between.
            if (length <= 0) return {messages, SSL_get_error(ssl_.get(), length)};
            auto got = reader.append(buffer.data(), static_cast<std::size_t>(length));
            messages.insert(messages.end(), got.begin(), got.end());
        }
    }
    // Waits until bytes from the peer sit unread in the socket.
    bool awaitUnread() {
        pollfd entry{fd_.get(), POLLIN, 0};
        return ::poll(&entry, 1, 10'000) == 1;
    }
    // Closes the TCP socket with no TLS goodbye.
    void closeSocket() {
        // `ssl_` still remembers the old descriptor number, so no TLS call may follow this one.
        fd_.reset();
    }

private:
    TlsContext context_;
    TlsSessionHandle ssl_;
    UniqueFd fd_;
    bool connected_ = false;
};

TEST(TlsChannelTest, ClientWithoutCertificateIsRefusedBeforeAnyPinCheck) {
    MacEnd mac;
    // Enrolment is open and the listener admits unknown pins, so the missing certificate is the
    // only ground for refusal.
    mac.openEnrolment();
    const auto port = mac.listen(true);
    RawClient client(port, TLS1_3_VERSION, nullptr);
    client.handshake();  // in TLS 1.3 the client may finish before the server refuses
    // This read waits for the server's verdict, which in TLS 1.3 may come after the client's
    // handshake has returned.
    EXPECT_FALSE(client.readSomething());
    EXPECT_EQ(mac.awaitClose(0), pairingText);
    EXPECT_EQ(mac.trustAsked.load(), 0);
}

TEST(TlsChannelTest, Tls12ClientIsRefused) {
    MacEnd mac;
    testing::TestPhone phone;  // a paired identity: only the version is wrong
    mac.pair(phone.pin());
    const auto port = mac.listen(true);
    // The phone itself does not connect; it only lends its paired identity to the raw client.
    RawClient client(port, TLS1_2_VERSION, &phone.identity());
    EXPECT_FALSE(client.handshake());
    EXPECT_EQ(mac.awaitClose(0), pairingText);
    // The version is settled before certificates are exchanged, so there is no pin to ask about.
    EXPECT_EQ(mac.trustAsked.load(), 0);
}

// A peer that vanishes without a TLS goodbye is "Disconnected": whether its
// socket ends plainly, or is reset because it left data unread.
TEST(TlsChannelTest, PeerClosingItsSocketAbruptlyIsDisconnected) {
    for (const bool leaveUnread : {false, true}) {
        SCOPED_TRACE(leaveUnread ? "reset" : "end of stream");
        MacEnd mac;
        testing::TestPhone phone;
        mac.pair(phone.pin());
        const auto port = mac.listen(false);
        RawClient client(port, TLS1_3_VERSION, &phone.identity());
        ASSERT_TRUE(client.handshake());
        auto channel = mac.awaitReady(0);
        ASSERT_TRUE(channel);
        // Closing a TCP socket that holds unread data sends a reset instead of an ordinary end.
        // This branch makes sure that such data is there.
        if (leaveUnread) {
            ASSERT_TRUE(client.write(writeFrame(MessageKind::ping, {1})));
            ASSERT_TRUE(mac.await(0, [](const MacEnd::Accepted& a) { return !a.messages.empty(); }));
            std::promise<void> sent;
            // The callback refers to the local `sent`, so the wait below must finish before this
            // block ends.
            channel->send(MessageKind::pong, Bytes(100'000, 1), [&] { sent.set_value(); });
            sent.get_future().wait();
            ASSERT_TRUE(client.awaitUnread());
        }
        client.closeSocket();
        EXPECT_EQ(mac.awaitClose(0), "Disconnected");
    }
}

// The failure reaches the phone before the close, even while the phone keeps
// sending (so that the host closes with bytes it never read).
TEST(TlsChannelTest, FailDeliversTheFailureBeforeTheClose) {
    MacEnd mac;
    testing::TestPhone phone;
    mac.pair(phone.pin());
    const auto port = mac.listen(false);
    phone.connect(port, mac.identity.pin());
    ASSERT_TRUE(phone.awaitReady());
    auto channel = mac.awaitReady(0);
    ASSERT_TRUE(channel);

    // 40 chunks of 100,000 bytes make 4,000,000 bytes, each chunk filled with its own index.
    for (int i = 0; i < 40; ++i) phone.send(MessageKind::fileChunk, Bytes(100'000, static_cast<std::uint8_t>(i)));
    // Waiting for the first chunk only lets the failure go out while later ones may still be on
    // their way.
    ASSERT_TRUE(mac.await(0, [](const MacEnd::Accepted& a) { return !a.messages.empty(); }));
    const std::string text = "This iPhone was removed on your Mac. Pair again to reconnect.";
    channel->fail(text, Failure::Code::revoked);

    auto failure = phone.awaitKind(MessageKind::failure);
    // The texts after the assertion are evaluated only when it fails, so the extra wait for the
    // host's close costs a passing run nothing.
    ASSERT_TRUE(failure) << "phone received " << phone.received().size() << ", phone closed: "
                         << phone.closeReason().value_or("-") << ", mac closed: " << mac.awaitClose(0).value_or("-");
    EXPECT_EQ(failure->decode<Failure>(), Failure(text, Failure::Code::revoked));
    // The reason given to `fail` is the host's own close reason. The phone gets that text in the
    // failure message, and its channel then ends as an ordinary disconnect.
    EXPECT_EQ(phone.awaitClose(), "Disconnected");
    EXPECT_EQ(mac.awaitClose(0), text);
}

// The frames queued before the close all arrive, and the stream ends with
// TLS's goodbye rather than a bare end of the socket.
TEST(TlsChannelTest, CloseEndsWithCloseNotifyAfterTheLastFrames) {
    MacEnd mac;
    testing::TestPhone phone;
    mac.pair(phone.pin());
    const auto port = mac.listen(false);
    RawClient client(port, TLS1_3_VERSION, &phone.identity());
    ASSERT_TRUE(client.handshake());
    auto channel = mac.awaitReady(0);
    ASSERT_TRUE(channel);
    const Bytes picture(4'000'000, 0x7e);  // far more than the socket buffers take before the phone reads
    channel->send(MessageKind::videoFrame, picture);
    // Queued directly behind the picture, before the client has read anything, so the close has to
    // wait for both frames to be written.
    channel->fail("Stopped on your Mac", Failure::Code::stopped);

    auto [messages, ending] = client.readToEnd();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], WireMessage(MessageKind::videoFrame, picture));
    EXPECT_EQ(messages[1].decode<Failure>(), Failure("Stopped on your Mac", Failure::Code::stopped));
    // A bare end of the socket would be reported as another error code; this one means that a
    // close_notify was received.
    EXPECT_EQ(ending, SSL_ERROR_ZERO_RETURN);
    EXPECT_EQ(mac.awaitClose(0), "Stopped on your Mac");
}

TEST(TlsChannelTest, ClosingSaysGoodbyeSoThePeerSeesDisconnected) {
    MacEnd mac;
    testing::TestPhone phone;
    mac.pair(phone.pin());
    const auto port = mac.listen(false);
    phone.connect(port, mac.identity.pin());
    ASSERT_TRUE(phone.awaitReady());
    ASSERT_TRUE(mac.awaitReady(0));
    phone.close("Pairing cancelled");
    EXPECT_EQ(phone.awaitClose(), "Pairing cancelled");
    // The phone's reason stays on the phone: TLS's goodbye carries no text, so the host reports
    // its general one.
    EXPECT_EQ(mac.awaitClose(0), "Disconnected");
}

TEST(TlsChannelTest, PortInUseFailsTheListenerWithTheSystemsText) {
    MacEnd mac;
    const auto port = mac.listen(true);
    try {
        // The bind happens inside `listen`, so the error is thrown here and no `start` is needed.
        mac.transport().listen(port, mac.identity, [](const std::string&) { return true; });
        FAIL() << "a second listener on the same port";
    } catch (const std::system_error& error) {
        // The match is exact, so the exception must be made without a text of its own:
        // std::system_error would put that in front, as in "listen: Address already in use".
        EXPECT_STREQ(error.what(), "Address already in use");
    }
}

TEST(TlsChannelTest, ListenerAcceptsIPv6WhereTheSystemHasIt) {
    MacEnd mac;
    testing::TestPhone phone;
    mac.pair(phone.pin());
    const auto port = mac.listen(false);
    const UniqueFd probe(::socket(AF_INET6, SOCK_STREAM, 0));
    // Zeroed, so the port is 0 and the bind below can fail only over the address, not over a port
    // in use.
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    // Creating the socket is not proof enough: it can succeed on a system where ::1 is not
    // configured, and only the bind shows that.
    const bool hasIPv6 =
        probe.valid() && ::bind(probe.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    if (!hasIPv6) GTEST_SKIP() << "no IPv6 loopback here";
    phone.connect(port, mac.identity.pin(), "::1");
    ASSERT_TRUE(phone.awaitReady());
    auto channel = mac.awaitReady(0);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->connection()->remoteEndpoint()->host, "::1");
}

// The owner of a listener may go as soon as cancel returns (a host model
// whose handlers post to its executor): no handler runs after that, not even
// the report of the cancel itself.
TEST(TlsChannelTest, NoListenerHandlerRunsOnceCancelHasReturned) {
    NetworkContext network(1);
    auto queue = network.makeStrand("dev.orvia.network");
    Vault vault(std::make_shared<testing::FakeKeychain>(), "dev.lantrevo.orvia.mac");
    LocalIdentity identity(vault, SystemClocks::shared());
    // Created directly rather than through a transport, so that the test holds the listener's
    // queue and can post to it below.
    auto listener = TlsListener::create(
        network.io(), queue, shareTlsContext(makeTlsContext(identity, [](const std::string&) { return true; })), 0);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ListenerState> states;
    listener->setStateHandler([&](ListenerState state, const std::optional<ConnectionError>&) {
        std::lock_guard lock(mutex);
        states.push_back(state);
        changed.notify_all();
    });
    listener->start();
    {
        std::unique_lock lock(mutex);
        // `ready` must be recorded before the cancel; otherwise the list could rightly be empty
        // and the final comparison would fail.
        ASSERT_TRUE(changed.wait_for(lock, waitLimit, [&] { return !states.empty(); }));
    }
    listener->cancel();
    // The queue is serial: what the cancel left on it has run before this.
    std::promise<void> drained;
    queue->post([&] { drained.set_value(); });
    // The drain also protects the test's own locals, which the state handler uses by reference.
    ASSERT_EQ(drained.get_future().wait_for(waitLimit), std::future_status::ready);
    std::lock_guard lock(mutex);
    // One entry only: a `cancelled` after `ready` would mean that a handler ran after `cancel` had
    // returned.
    EXPECT_EQ(states, std::vector<ListenerState>{ListenerState::ready});
}

// A refused connect leaves an outbound connection waiting, with the system's
// text and no TLS error, until its owner cancels it.
TEST(TlsChannelTest, RefusedConnectWaits) {
    NetworkContext network(1);
    TlsTransport transport(network);
    Vault vault(std::make_shared<testing::FakeKeychain>(), "dev.lantrevo.orvia.phone");
    LocalIdentity identity(vault, SystemClocks::shared());

    // The system picks a free port for a listener that is gone at the end of the block, so nothing
    // should be listening there when the connect comes.
    std::uint16_t closedPort;
    {
        auto listener = transport.listen(0, identity, [](const std::string&) { return true; });
        closedPort = listener->port();
    }
    auto connection = transport.connect("127.0.0.1", closedPort, identity, [](const std::string&) { return true; });
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<ConnectionState, std::optional<ConnectionError>>> states;
    connection->setStateHandler([&](ConnectionState state, const std::optional<ConnectionError>& error) {
        std::lock_guard lock(mutex);
        states.emplace_back(state, error);
        changed.notify_all();
    });
    auto queue = connection->makeQueue("dev.orvia.channel");
    connection->start(queue);
    {
        std::unique_lock lock(mutex);
        // Two states are awaited because `preparing` is reported first; the refusal comes with the
        // second.
        ASSERT_TRUE(changed.wait_for(lock, waitLimit, [&] { return states.size() >= 2; }));
        EXPECT_EQ(states[0].first, ConnectionState::preparing);
        EXPECT_EQ(states[1].first, ConnectionState::waiting);
        EXPECT_EQ(states[1].second, (ConnectionError{"Connection refused", false}));
    }
    connection->cancel();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, waitLimit, [&] { return states.size() >= 3; }));
        // Third in the list, directly after `waiting`: no other state may come between the refusal
        // and the cancel.
        EXPECT_EQ(states[2].first, ConnectionState::cancelled);
    }
    // The handler uses `mutex`, `changed` and `states` by reference, and these are destroyed
    // before `connection` and `network`. It is removed first so that no late report reaches them.
    connection->setStateHandler({});
    connection.reset();
    queue.reset();
}

}  // namespace
}  // namespace orvia
