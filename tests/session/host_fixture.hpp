#pragma once
// A host model on virtual time with fake services, fake listeners and
// scripted connections, and the test's access to the model's fields.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/manual_executor.hpp"
#include "core/json/json.hpp"
#include "core/records/failure.hpp"
#include "core/records/file_transfer.hpp"
#include "core/records/peer_record.hpp"
#include "session/host_model.hpp"
#include "testing/fake_connection.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/fake_permissions.hpp"
#include "testing/fake_screen_locker.hpp"
#include "testing/fake_service_advertiser.hpp"
#include "testing/fake_system_observer.hpp"
#include "testing/fake_transport.hpp"

namespace orvia {

// The model's fields, for tests. Roles that later handlers give (a
// controller after `hello`, tokens of Controls actions) are set here directly.
struct HostModelTestAccess {
    using Model = HostModel;
    static auto& channels(Model& m) { return m.channels_; }
    static auto& approved(Model& m) { return m.approved_; }
    static auto& listener(Model& m) { return m.listener_; }
    static auto& videoListener(Model& m) { return m.videoListener_; }
    static auto& policy(Model& m) { return m.policy_; }
    static auto& mediaRoute(Model& m) { return m.mediaRoute_; }
    static auto& state(Model& m) { return m.state_; }
    // The state of the session as a whole.
    static auto& session(Model& m) { return m.session_; }
    // A topic of the session, found among the topics the session ends in
    // order; tests drive it through its own interface.
    template <class T>
    static T& topic(Model& m) {
        for (auto* each : m.topicsInOrder()) {
            if (auto* found = dynamic_cast<T*>(each)) return *found;
        }
        throw std::logic_error("The session has no such topic.");
    }
    static void channelDidClose(Model& m, const std::shared_ptr<Channel>& channel, const std::string& reason) {
        m.channelDidClose(channel, reason);
    }
    static void endSessionAfterLock(Model& m, Executor& main) {
        spawn(main, [weak = m.weak_from_this(), epoch = m.controls_->epoch()] {
            return HostModel::endSessionAfterLock(weak, epoch);
        });
    }
};

namespace testing {

inline constexpr std::uint16_t controlPort = 47470;
inline constexpr std::uint16_t videoPort = 47471;
inline constexpr const char* keychainService = "test.orvia.mac";

// The pins of the test's phones.
inline const std::string pairedPin = std::string(64, 'a');
inline const std::string otherPairedPin = std::string(64, 'b');
inline const std::string unpairedPin = std::string(64, 'c');

// Log lines, captured while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = setLogSink([this](const LogRecord& record) { lines_.emplace_back(record.message); });
    }
    ~LogCapture() { setLogSink(previous_); }
    bool contains(const std::string& part) const {
        for (const auto& line : lines_) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    int count(const std::string& line) const {
        int found = 0;
        for (const auto& each : lines_) found += each == line ? 1 : 0;
        return found;
    }
    void clear() { lines_.clear(); }

private:
    LogSink previous_;
    std::vector<std::string> lines_;
};

class HostFixture : public ::testing::Test {
protected:
    using Access = HostModelTestAccess;

    // One accepted connection and the channel the model made for it.
    struct Peer {
        std::shared_ptr<FakeConnection> connection;
        std::shared_ptr<Channel> channel;
        bool isVideo = false;
    };

    HostFixture();
    // Drops the model and runs what is left, so that no work stays queued.
    void TearDown() override;

    // Builds the model with these options (the test's ports and service),
    // on a computer named `hostDisplayName`.
    void make(HostOptions options = defaultOptions());
    static HostOptions defaultOptions();

    // Stores paired phones in the keychain before `make`.
    void pair(const std::vector<std::string>& pins);

    // Runs both executors, completing every send, until nothing is left.
    void settle();
    // Moves virtual time forward, firing timers on the way, then settles.
    void advance(double seconds);

    // A connection accepted on a port, made ready with `pin`.
    Peer connect(bool isVideo, const std::string& pin);
    // Delivers one message from the phone and settles.
    void deliver(const Peer& peer, MessageKind kind, const Bytes& body = {});
    template <class T>
    void deliverValue(const Peer& peer, MessageKind kind, const T& value) {
        deliver(peer, kind, json::encodeBytes(value));
    }

    // What the model sent on a peer's channel.
    std::vector<WireMessage> sent(const Peer& peer) const { return peer.connection->sentMessages(); }
    std::vector<WireMessage> sentOfKind(const Peer& peer, MessageKind kind) const;
    // The `failure` bodies sent on a peer's channel.
    std::vector<Failure> failures(const Peer& peer) const;
    // The reason with which the peer's channel closed; none while open.
    std::optional<std::string> closeReason(const Peer& peer) const;
    bool isOpen(const Peer& peer) const { return !closeReason(peer); }

    // Offers the computer's audio as `audioStart` would, as stream `stream`
    // of `app`; returns the token that attaches it.
    std::string offerComputerAudio(const Uuid& stream = Uuid::random(), std::optional<std::string> app = std::nullopt) {
        const UtilityRequest start(UtilityRequest::Action::audioStart, stream, std::move(app));
        return Access::topic<ComputerAudio>(*model).offer(start).videoToken.value_or(std::string());
    }

    // Opens pairing and enrols an unpaired phone, whose enrolment then waits
    // for the user's approval.
    Peer waitingEnrollment(const std::string& pin = unpairedPin) {
        model->openPairing();
        const auto& invitation = Access::topic<Pairing>(*model).invitation();
        auto peer = connect(false, pin);
        deliverValue(peer, MessageKind::enroll, Enrollment(invitation ? invitation->token : "", "Pending Phone"));
        EXPECT_TRUE(Access::topic<Pairing>(*model).isWaiting(*peer.channel));
        return peer;
    }

    // Sends a one-byte file named `name` on a file channel, as offer, chunk
    // and finish, each answered before the next.
    void receiveFile(const Peer& peer, const Uuid& id, const std::string& name) {
        deliverValue(peer, MessageKind::fileOffer, FileOffer{id, name, 1});
        deliverValue(peer, MessageKind::fileChunk, FileChunk{id, 0, Bytes{1}});
        deliverValue(peer, MessageKind::fileFinish, FileFinish{id, std::string(64, '0')});
    }

    // Offers the phone's microphone as `microphoneStart` would, as stream
    // `stream` (the user's permission given for it); returns the token that
    // attaches it.
    std::string offerPhoneMicrophone(const Uuid& stream = Uuid::random()) {
        const bool enabled = services.utilities->phoneMicrophoneEnabled;
        services.utilities->phoneMicrophoneEnabled = true;
        const UtilityRequest start(UtilityRequest::Action::microphoneStart, stream, std::nullopt);
        auto offered = spawn(main, [&] { return Access::topic<PhoneMicrophone>(*model).offer(start); });
        main.runUntilIdle();
        auto token = offered.done() ? offered.takeResult().videoToken.value_or(std::string()) : std::string();
        services.utilities->phoneMicrophoneEnabled = enabled;
        return token;
    }

    // Role set-ups that later handlers make; each approves the channel.
    Peer connectController(const std::string& pin = pairedPin);
    Peer connectMedia(const std::string& pin = pairedPin);  // through attachVideo

    VirtualClocks clocks;
    ManualExecutor main{clocks, "main"};
    // The test's thread is the main executor's: the test calls the model's
    // entry points directly, as the main executor's work would.
    ExecutorScope onMain{main};
    std::shared_ptr<ManualExecutor> channelQueue = std::make_shared<ManualExecutor>(clocks, "dev.orvia.channel");
    // Where the keychain is written: settle() and advance() run it with the
    // others, unless its writes are to stay on their way
    // (`holdKeychainQueue`). A test may give a queue of its own before make().
    ManualExecutor keychainQueue{clocks, "dev.orvia.keychain"};
    bool holdKeychainQueue = false;
    Executor* ownKeychainQueue = nullptr;
    std::optional<std::string> hostDisplayName = "Test Mac";
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<FakeServiceAdvertiser> advertiser = std::make_shared<FakeServiceAdvertiser>();
    std::shared_ptr<FakeSystemObserver> observer = std::make_shared<FakeSystemObserver>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeScreenLocker> screenLocker = std::make_shared<FakeScreenLocker>();
    FakeHostServices services;
    std::shared_ptr<HostModel> model;
    int changes = 0;

private:
    // The executors that settle() and advance() run.
    std::vector<ManualExecutor*> executors();

    std::vector<std::shared_ptr<FakeConnection>> connections_;
    std::shared_ptr<std::map<Uuid, std::string>> closes_ = std::make_shared<std::map<Uuid, std::string>>();
};

}  // namespace testing
}  // namespace orvia
