#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/asio_executor.hpp"
#include "base/clock.hpp"
#include "core/channel/channel.hpp"
#include "core/identity/local_identity.hpp"
#include "core/identity/vault.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "testing/fake_keychain.hpp"

namespace orvia::testing {

// A scripted phone for integration tests: the peer side of the protocol over
// real loopback TLS, built on the same Channel in client mode. It has its own
// identity (in an in-memory keychain) and its own network context, keeps one
// channel at a time and collects what that channel receives. Waits are
// bounded in real time; they wait for the other end, never for a timer of
// the protocol.
class TestPhone {
public:
    static constexpr double defaultTimeout = 10;

    TestPhone();
    // A phone whose identity lives in `keychain`: made there when it has
    // none, else the one stored (so two ends on one keychain are two
    // connections of the same phone).
    explicit TestPhone(std::shared_ptr<FakeKeychain> keychain);
    ~TestPhone();
    TestPhone(const TestPhone&) = delete;
    TestPhone& operator=(const TestPhone&) = delete;

    const LocalIdentity& identity() const { return *identity_; }
    const std::string& pin() const { return identity_->pin(); }
    const std::shared_ptr<FakeKeychain>& keychain() const { return keychain_; }

    // Opens a new channel to host:port that admits the Mac only when the pin
    // of its certificate is `macPin`. Returns at once. An earlier channel is
    // closed ("Disconnected") and forgotten, with what it received.
    void connect(std::uint16_t port, const std::string& macPin, const std::string& host = "127.0.0.1");

    // True once the channel is ready (TLS done, Mac pin known).
    bool awaitReady(double timeout = defaultTimeout);

    void send(MessageKind kind, Bytes body = {});
    template <class T>
    void sendValue(MessageKind kind, const T& record) {
        channel()->sendValue(kind, record);
    }
    void sendInput(const InputCommand& command);
    void close(const std::string& reason = "Disconnected");

    // From now until the phone goes, pings the Mac once a second on the
    // current channel once it is ready, from a thread of its own, as a
    // connected phone does: a test's own slow work meanwhile (decoding what
    // it received, on a loaded machine) never makes the controller look
    // silent. Each pong is received as any message is.
    void keepAlive();

    // The oldest received message of `kind` that no earlier call returned,
    // waiting for it at most `timeout` seconds; none on timeout.
    std::optional<WireMessage> awaitKind(MessageKind kind, double timeout = defaultTimeout);

    // The channel's close reason, waiting for the close at most `timeout`
    // seconds; none on timeout.
    std::optional<std::string> awaitClose(double timeout = defaultTimeout);

    // Every message received on the current channel, in order.
    std::vector<WireMessage> received() const;
    // When each of `received()` arrived (its channel handed it over), in the
    // same order.
    std::vector<UptimeClock::time_point> arrivals() const;
    bool isReady() const;
    std::optional<std::string> closeReason() const;
    std::shared_ptr<Channel> channel() const;

private:
    // What the channel's callbacks report; shared with them, so that a
    // callback still running while the phone goes away stays safe.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        Uuid channelID;
        std::shared_ptr<Channel> channel;
        bool ready = false;
        std::optional<std::string> closeReason;
        std::vector<WireMessage> received;
        std::vector<UptimeClock::time_point> arrivals;
        std::vector<bool> taken;
    };

    std::unique_ptr<NetworkContext> network_;
    std::shared_ptr<FakeKeychain> keychain_;
    Vault vault_;
    std::unique_ptr<LocalIdentity> identity_;
    std::unique_ptr<TlsTransport> transport_;
    std::shared_ptr<State> state_;
    std::jthread keepAlive_;  // stopped first when the phone goes
};

}  // namespace orvia::testing
