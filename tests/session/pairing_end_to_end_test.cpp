// Pairing, the handshake, removal and a handoff end to end: the host model's
// timers on virtual time, its listeners and channels over real loopback TLS,
// the scripted test phone on the other side, the paired phones in keychain
// files.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/asio_executor.hpp"
#include "base/manual_executor.hpp"
#include "core/identity/vault.hpp"
#include "core/records/failure.hpp"
#include "core/records/handshake.hpp"
#include "core/records/invitation.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "platform/posix/file_keychain.hpp"
#include "session/host_model.hpp"
#include "testing/free_port.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/fake_permissions.hpp"
#include "testing/loopback_host.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/test_phone.hpp"
#include "tests/session/host_fixture.hpp"
#include "testing/pump_until.hpp"

namespace orvia::testing {
namespace {

constexpr const char* service = "test.orvia.mac";
const std::string busyText = "Another iPhone is controlling this Mac. Disconnect it on the Mac first.";
const std::string removedPhoneText = "This iPhone was removed on your Mac. Pair again to reconnect.";

class PairingEndToEndTest : public ::testing::Test {
protected:
    using Access = HostModelTestAccess;

    void SetUp() override {
        keychain = std::make_shared<FileKeychain>(home / "orvia" / "keychain");
        controlPort = freePort();
        videoPort = freePort();
        ASSERT_NE(controlPort, 0);
        ASSERT_NE(videoPort, 0);
        permissions->screenRecording = true;
        permissions->accessibility = true;
    }

    void TearDown() override {
        // The model goes first, while the network and the main executor stand.
        stopLoopbackHost(main, model, transport, network);
    }

    void make() {
        auto environment =
            loopbackHostEnvironment(main, keychain, transport, services, "Loopback Mac", home / "Downloads");
        environment.permissions = permissions;
        HostOptions options;
        options.controlPort = controlPort;
        options.videoPort = videoPort;
        options.service = service;
        onMain([&] { model = HostModel::create(std::move(environment), options); });
    }

    // Runs `work` as the main executor's next turn.
    template <class F>
    void onMain(F work) {
        main.post(std::move(work));
        main.runUntilIdle();
    }

    // Runs the main executor until `done` holds, for at most ten seconds of
    // real time: the network is real, the host's timers do not move.
    template <class Done>
    bool pumpUntil(Done done) {
        return testing::pumpUntil([&] { return main.runUntilIdle(); }, done);
    }

    // The next message of `kind` that the phone receives.
    std::optional<WireMessage> receive(TestPhone& phone, MessageKind kind) {
        std::optional<WireMessage> message;
        pumpUntil([&] { return (message = phone.awaitKind(kind, 0)).has_value(); });
        return message;
    }
    std::optional<std::string> closed(TestPhone& phone) {
        pumpUntil([&] { return phone.closeReason().has_value(); });
        return phone.closeReason();
    }

    // A new connection of the phone to `port`, once TLS is done (the host
    // started it, so it has taken it).
    void connect(TestPhone& phone, std::uint16_t port) {
        phone.connect(port, model->identity()->pin());
        ASSERT_TRUE(pumpUntil([&] { return phone.isReady(); }));
    }

    std::vector<PeerRecord> storedPeers() { return Vault(keychain, service).peers(); }

    VirtualClocks clocks;
    ManualExecutor main{clocks, "main"};
    TemporaryFolder temporary_{"orvia-pairing"};
    const std::filesystem::path home = temporary_.path();
    std::unique_ptr<NetworkContext> network = std::make_unique<NetworkContext>(1);
    std::shared_ptr<TlsTransport> transport = std::make_shared<TlsTransport>(*network);
    std::shared_ptr<FileKeychain> keychain;
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    FakeHostServices services;
    std::shared_ptr<HostModel> model;
    std::uint16_t controlPort = 0;
    std::uint16_t videoPort = 0;
};

TEST_F(PairingEndToEndTest, PairHelloBusyAndRemove) {
    TestPhone other;  // paired earlier
    Vault(keychain, service).setPeers({PeerRecord(other.pin(), "Other", "", 47470)});
    make();
    ASSERT_EQ(model->state().status, "Ready for your iPhone");

    // The user opens pairing; the phone reads the invitation and enrols.
    onMain([&] { model->openPairing(); });
    ASSERT_TRUE(model->state().invitation);
    const auto invitation = PairingInvitation::parse(*model->state().invitation, clocks.now());
    EXPECT_EQ(invitation.port, controlPort);
    EXPECT_EQ(invitation.pin, model->identity()->pin());
    TestPhone phone;
    phone.connect(invitation.port, invitation.pin, invitation.host);
    ASSERT_TRUE(pumpUntil([&] { return phone.isReady(); }));
    phone.sendValue(MessageKind::enroll, Enrollment(invitation.token, "Loopback iPhone"));
    ASSERT_TRUE(pumpUntil([&] { return model->state().pendingName.has_value(); }));
    EXPECT_EQ(model->state().pendingName, "Loopback iPhone");

    // The user approves: the phone hears `enrolled`, the keychain holds it.
    onMain([&] { model->approveEnrollment(); });
    const auto enrolled = receive(phone, MessageKind::enrolled);
    ASSERT_TRUE(enrolled);
    EXPECT_EQ(enrolled->decode<Hello>().name, "Loopback Mac");
    EXPECT_EQ(model->state().status, "Paired with Loopback iPhone");
    const auto stored = storedPeers();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1], PeerRecord(phone.pin(), "Loopback iPhone", "", 47470));
    EXPECT_TRUE(std::filesystem::exists(home / "orvia" / "keychain" / service / "peers"));

    // On a new connection the phone becomes the controller.
    connect(phone, controlPort);
    Hello hello;
    hello.name = "Loopback iPhone";
    hello.supportsSessionHandoff = true;
    phone.sendValue(MessageKind::hello, hello);
    const auto welcomeMessage = receive(phone, MessageKind::welcome);
    ASSERT_TRUE(welcomeMessage);
    const auto welcome = welcomeMessage->decode<Welcome>();
    EXPECT_EQ(welcome.session.size(), 44u);
    EXPECT_EQ(welcome.videoPort, videoPort);
    EXPECT_TRUE(welcome.canControl);
    ASSERT_TRUE(welcome.fileToken && welcome.resumeToken);
    EXPECT_EQ(model->state().connectedName, "Loopback iPhone");

    // Another paired phone is busy.
    connect(other, controlPort);
    other.sendValue(MessageKind::hello, Hello::named("Other"));
    const auto busy = receive(other, MessageKind::failure);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->decode<Failure>(), Failure(busyText, Failure::Code::busy));
    EXPECT_TRUE(closed(other));

    // The phone's video, and one more connection still authenticating.
    TestPhone video(phone.keychain());
    connect(video, videoPort);
    video.sendValue(MessageKind::attachVideo, VideoAttachment{welcome.session});
    ASSERT_TRUE(pumpUntil([&] { return Access::session(*model).media != nullptr; }));
    TestPhone spare(phone.keychain());
    connect(spare, controlPort);
    // The phone's end is ready before the Mac has taken the connection in:
    // wait until the Mac holds all three channels of the phone.
    ASSERT_TRUE(pumpUntil([&] {
        std::size_t mine = 0;
        for (const auto& entry : Access::channels(*model)) mine += entry.second->peerPin() == phone.pin();
        return mine == 3;
    }));

    // The user removes the phone: each channel of it is told, and closes.
    onMain([&] { model->removePeer(phone.pin()); });
    const Failure revoked(removedPhoneText, Failure::Code::revoked);
    const auto toController = receive(phone, MessageKind::failure);
    ASSERT_TRUE(toController);
    EXPECT_EQ(toController->decode<Failure>(), revoked);
    const auto toSpare = receive(spare, MessageKind::failure);
    ASSERT_TRUE(toSpare);
    EXPECT_EQ(toSpare->decode<Failure>(), revoked);
    EXPECT_TRUE(closed(phone));
    EXPECT_TRUE(closed(video));
    EXPECT_TRUE(closed(spare));
    EXPECT_EQ(storedPeers(), std::vector<PeerRecord>{PeerRecord(other.pin(), "Other", "", 47470)});

    // The Mac's TLS check refuses its new connections now.
    phone.connect(controlPort, model->identity()->pin());
    EXPECT_TRUE(closed(phone));
}

TEST_F(PairingEndToEndTest, SilentControllerHandsItsSessionToNewConnections) {
    TestPhone phone;
    Vault(keychain, service).setPeers({PeerRecord(phone.pin(), "Loopback iPhone", "", 47470)});
    make();

    connect(phone, controlPort);
    Hello hello;
    hello.name = "Loopback iPhone";
    hello.supportsSessionHandoff = true;
    phone.sendValue(MessageKind::hello, hello);
    const auto first = receive(phone, MessageKind::welcome)->decode<Welcome>();
    TestPhone video(phone.keychain());
    connect(video, videoPort);
    video.sendValue(MessageKind::attachVideo, VideoAttachment{first.session});
    ASSERT_TRUE(pumpUntil([&] { return Access::session(*model).media != nullptr; }));

    // The controller falls silent: the Mac asks it to move.
    main.advance(7);
    ASSERT_TRUE(receive(phone, MessageKind::handoffNeeded));

    TestPhone newControl(phone.keychain());
    connect(newControl, controlPort);
    newControl.sendValue(MessageKind::resumeSession, SessionResume{*first.resumeToken});
    const auto resumed = receive(newControl, MessageKind::welcome);
    ASSERT_TRUE(resumed);
    const auto offer = resumed->decode<Welcome>();
    EXPECT_NE(offer.session, first.session);
    EXPECT_EQ(offer.resumeToken, first.resumeToken);
    EXPECT_EQ(offer.fileToken, first.fileToken);

    TestPhone newVideo(phone.keychain());
    connect(newVideo, videoPort);
    newVideo.sendValue(MessageKind::attachVideo, VideoAttachment{offer.session});
    // The old connections close; the new ones carry the session.
    EXPECT_TRUE(closed(phone));
    EXPECT_TRUE(closed(video));
    newControl.send(MessageKind::ping, toBytes("still here"));
    const auto pong = receive(newControl, MessageKind::pong);
    ASSERT_TRUE(pong);
    EXPECT_EQ(toString(pong->body), "still here");
    EXPECT_EQ(model->state().status, "Connected to Loopback iPhone");

    // The recovery that began is over: its fifteen seconds pass quietly.
    for (int i = 0; i < 4; ++i) {
        main.advance(5);
        newControl.send(MessageKind::ping);
        ASSERT_TRUE(receive(newControl, MessageKind::pong));
    }
    EXPECT_FALSE(newControl.closeReason());
    EXPECT_FALSE(newVideo.closeReason());
}

}  // namespace
}  // namespace orvia::testing
