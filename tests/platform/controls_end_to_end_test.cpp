// Controls end to end: the host model with its listeners over real loopback
// TLS and the scripted test phone; the real Controls services on a private
// PulseAudio and a private PipeWire. The host's timers run on virtual time.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pulse/introspect.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

#include "base/asio_executor.hpp"
#include "base/manual_executor.hpp"
#include "base/serial_queue.hpp"
#include "core/identity/vault.hpp"
#include "core/records/handshake.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "platform/posix/file_keychain.hpp"
#include "platform/pulse/pulse_audio_hardware.hpp"
#include "platform/pulse/pulse_connection.hpp"
#include "services/utilities/system_utilities.hpp"
#include "session/host_model.hpp"
#include "testing/free_port.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/fake_user_defaults.hpp"
#include "testing/loopback_host.hpp"
#include "testing/private_audio_server.hpp"
#include "testing/pump_until.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/test_phone.hpp"

namespace orvia::testing {
namespace {

constexpr const char* service = "test.orvia.mac";

class ControlsEndToEndTest : public ::testing::TestWithParam<AudioServerKind> {
protected:
    void SetUp() override {
        ORVIA_REQUIRE_AUDIO_SERVER(GetParam());
        pulse_ = PrivateAudioServer::start(GetParam());
        connection_ = PulseConnection::connect(pulse_->server(), "Orvia test");
        keychain_ = std::make_shared<FileKeychain>(home_ / "keychain");
        controlPort_ = freePort();
        videoPort_ = freePort();
        ASSERT_NE(controlPort_, 0);
        ASSERT_NE(videoPort_, 0);

        auto environment =
            loopbackHostEnvironment(main_, keychain_, transport_, services_, "Loopback Mac", home_ / "Downloads");
        environment.services.utilities = [this](bool allowsSideEffects, std::shared_ptr<HostFileOffers> files) {
            UtilityServices utilities;
            utilities.main = &main_;
            utilities.audioQueue = audioQueue_.get();
            utilities.audio = std::make_shared<PulseAudioHardware>(connection_);
            utilities.defaults = std::make_shared<FakeUserDefaults>();
            utilities.pasteboard = std::make_shared<PrivatePasteboard>();
            utilities.files = std::move(files);
            utilities.playback = std::make_unique<FakeMediaPlayback>(std::make_shared<CallJournal>());
            auto made = std::make_shared<SystemUtilities>(std::move(utilities), allowsSideEffects);
            route_ = made->route().get();
            return SystemUtilities::ports(std::move(made));
        };
        HostOptions options;
        options.controlPort = controlPort_;
        options.videoPort = videoPort_;
        options.service = service;
        Vault(keychain_, service).setPeers({PeerRecord(phone_.pin(), "Loopback iPhone", "", 47470)});
        main_.post([&] { model_ = HostModel::create(std::move(environment), options); });
        main_.runUntilIdle();

        // The host's time stands still until the phone is welcomed: the
        // handshake runs at the pace of a machine that may be busy, and the
        // host's limit for it would otherwise pass ten times too fast.
        advanceTime_ = false;
        phone_.connect(controlPort_, model_->identity()->pin());
        ASSERT_TRUE(pumpUntil([&] { return phone_.isReady(); }));
        Hello hello = Hello::named("Loopback iPhone");
        hello.utilityVersion = 1;
        hello.supportsUtilityUpdates = true;
        phone_.sendValue(MessageKind::hello, hello);
        ASSERT_TRUE(pumpUntil([&] { return phone_.awaitKind(MessageKind::welcome, 0).has_value(); }));
        controlling_ = true;
        advanceTime_ = true;
    }

    void TearDown() override {
        if (!pulse_) return;
        stopLoopbackHost(main_, model_, transport_, network_);
        audioQueue_.reset();  // drained while the server still runs
        connection_.reset();
        pulse_.reset();
    }

    // Runs the host's work, and its timers in virtual time unless
    // `advanceTime_` is off, until `done`. While virtual time runs the phone
    // pings once a second of it, as a connected phone does, and virtual time
    // waits for the answer to each ping: virtual time runs up to ten times
    // faster than the audio server answers, and a phone whose ping is still
    // on its way through a busy machine would seem silent for the host's
    // limit and have its session ended.
    template <class Done>
    bool pumpUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + pumpLimit;
        double sincePing = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            main_.runUntilIdle();
            if (done()) return true;
            if (advanceTime_ && pongs() >= pingsSent_) {
                main_.advance(0.01);
                sincePing += 0.01;
                if (sincePing >= 1 && controlling_) {
                    ping();
                    sincePing = 0;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void ping() {
        phone_.send(MessageKind::ping);
        ++pingsSent_;
    }
    std::ptrdiff_t pongs() const {
        const auto all = phone_.received();
        return std::count_if(all.begin(), all.end(),
                             [](const WireMessage& message) { return message.kind == MessageKind::pong; });
    }

    // Waits until what the audio server has told the host's connection so
    // far, and the answers to what its handlers asked in turn, have been
    // handed to the host's executor: the server answers one connection in
    // order, so two round trips on that connection come after both.
    void awaitAudioNotices() {
        for (int trip = 0; trip < 2; ++trip) {
            PulseConnection::Lock lock(*connection_);
            ASSERT_TRUE(connection_->wait(pa_context_get_server_info(
                connection_->context(),
                [](pa_context*, const pa_server_info*, void* connection) {
                    static_cast<PulseConnection*>(connection)->signal();
                },
                connection_.get())));
        }
    }

    // Waits until everything the host sent the phone before now has arrived,
    // without moving virtual time: the host answers a ping in order on the
    // control channel.
    void awaitEverythingSent() {
        // Every ping is answered, in order: the last pong is this one's.
        ping();
        ASSERT_TRUE(testing::pumpUntil([&] { main_.runUntilIdle(); }, [&] { return pongs() >= pingsSent_; }));
    }

    std::vector<UtilityResult> results() const {
        std::vector<UtilityResult> all;
        for (const auto& message : phone_.received()) {
            if (message.kind == MessageKind::utilityResult) all.push_back(message.decode<UtilityResult>());
        }
        return all;
    }
    std::vector<UtilityResult> pushes() const {
        std::vector<UtilityResult> all;
        for (auto& result : results()) {
            if (result.id == UtilityResult::unsolicitedID()) all.push_back(result);
        }
        return all;
    }
    UtilityResult ask(UtilityRequest::Action action, std::optional<double> value = std::nullopt,
                      std::optional<bool> flag = std::nullopt, std::optional<std::string> text = std::nullopt) {
        const UtilityRequest request(action, Uuid::random(), std::move(text), value, flag);
        phone_.sendValue(MessageKind::utility, request);
        std::optional<UtilityResult> answer;
        pumpUntil([&] {
            for (auto& result : results()) {
                if (result.id == request.id) answer = result;
            }
            return answer.has_value();
        });
        EXPECT_TRUE(answer) << "no answer";
        return answer.value_or(UtilityResult());
    }

    VirtualClocks clocks_;
    ManualExecutor main_{clocks_, "main"};
    TemporaryFolder temporary_{"orvia-controls"};
    const std::filesystem::path home_ = temporary_.path();
    std::unique_ptr<PrivateAudioServer> pulse_;
    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<NetworkContext> network_ = std::make_unique<NetworkContext>(1);
    std::shared_ptr<TlsTransport> transport_ = std::make_shared<TlsTransport>(*network_);
    std::shared_ptr<FileKeychain> keychain_;
    FakeHostServices services_;
    // Where the Controls ask the audio server; the test reaches the
    // silencing there.
    std::unique_ptr<SerialQueue> audioQueue_ = std::make_unique<SerialQueue>("audio");
    std::shared_ptr<HostModel> model_;
    SystemPhoneAudioRoute* route_ = nullptr;  // the model's, on audioQueue_
    TestPhone phone_;
    std::uint16_t controlPort_ = 0;
    std::uint16_t videoPort_ = 0;
    bool advanceTime_ = true;
    bool controlling_ = false;  // welcomed: pings are the controller's
    std::ptrdiff_t pingsSent_ = 0;
};

TEST_P(ControlsEndToEndTest, StatusVolumeAndMuteActOnTheAudioServer) {
    auto answer = ask(UtilityRequest::Action::status);
    ASSERT_TRUE(answer.status) << answer.error.value_or("");
    EXPECT_EQ(answer.status->outputs, (std::vector<AudioOutput>{AudioOutput("speakers", "Speakers", true),
                                                                AudioOutput("headphones", "Headphones", false)}));
    EXPECT_EQ(answer.status->inputs, (std::vector<AudioInput>{AudioInput("microphone", "Microphone", true, false)}));
    EXPECT_TRUE(answer.status->canSetVolume);

    answer = ask(UtilityRequest::Action::volume, 0.42);
    ASSERT_TRUE(answer.status) << answer.error.value_or("");
    EXPECT_NEAR(*answer.status->volume, 0.42, 0.0001);
    EXPECT_TRUE(pulse_->awaitSinkVolumes("speakers", {"42%"}));

    answer = ask(UtilityRequest::Action::mute, std::nullopt, true);
    EXPECT_EQ(answer.status->muted, true);
    EXPECT_TRUE(waitUntil([&] { return pulse_->pactl({"get-sink-mute", "speakers"}) == "Mute: yes\n"; }, 10));
}

TEST_P(ControlsEndToEndTest, AChangeMadeWithTheServersOwnToolsIsPushedToThePhone) {
    ASSERT_TRUE(pumpUntil([&] { return !pushes().empty(); }));  // observation starts with one
    const auto before = pushes().size();
    pulse_->setSinkVolumes("speakers", {"30%"});
    ASSERT_TRUE(pumpUntil([&] {
        const auto all = pushes();
        return all.size() > before && all.back().status && all.back().status->volume &&
               std::fabs(*all.back().status->volume - 0.3) < 0.001;
    }));
    // Another output chosen on the computer: pushed at once.
    pulse_->setDefaultSink("headphones");
    ASSERT_TRUE(pumpUntil([&] {
        const auto all = pushes();
        return all.back().status && all.back().status->outputs && all.back().status->outputs->at(1).selected;
    }));
}

TEST_P(ControlsEndToEndTest, ABurstOfTenVolumeChangesIsOnePush) {
    ASSERT_TRUE(pumpUntil([&] { return !pushes().empty(); }));
    main_.advance(1);
    const auto before = pushes().size();
    // Each change applied before the next: the server confirms a volume
    // before it applies it and tells of it only then, so a change still on
    // its way would come after the settle time. Virtual time stands still
    // meanwhile, so the ten are still one burst to the host.
    for (int step = 1; step <= 10; ++step) {
        pulse_->setSinkVolumes("speakers", {std::to_string(step * 5) + "%"});
    }
    // Every notice of the changes reaches the host's executor; the settle
    // time itself is virtual.
    ASSERT_NO_FATAL_FAILURE(awaitAudioNotices());
    main_.runUntilIdle();
    main_.advance(0.049);
    ASSERT_NO_FATAL_FAILURE(awaitEverythingSent());
    EXPECT_EQ(pushes().size(), before);
    main_.advance(0.002);
    ASSERT_TRUE(pumpUntil([&] { return pushes().size() > before; }));
    EXPECT_NEAR(*pushes().back().status->volume, 0.5, 0.001);
    main_.advance(1);
    ASSERT_NO_FATAL_FAILURE(awaitEverythingSent());
    EXPECT_EQ(pushes().size(), before + 1);
}

TEST_P(ControlsEndToEndTest, SilencingPutsTheExactVolumeBackAndFollowsANewOutput) {
    ask(UtilityRequest::Action::volume, 0.42);
    const auto raw = pulse_->awaitSinkVolumes("speakers", {"42%"});
    ASSERT_TRUE(raw);
    auto* route = route_;
    audioQueue_->sync([&] { route->startPhoneAudioRoute(); });
    EXPECT_TRUE(pulse_->awaitSinkVolumes("speakers", {"0%"}));

    pulse_->setDefaultSink("headphones");
    const auto following = [&] {
        return audioQueue_->sync([&] { return route->phoneRoute() && route->phoneRoute()->device != 0; });
    };
    ASSERT_TRUE(pumpUntil([&] {
        return following() && pulse_->pactl({"get-sink-volume", "headphones"}).find(" 0%") != std::string::npos;
    }));
    EXPECT_TRUE(waitUntil([&] { return pulse_->pactl({"get-sink-volume", "speakers"}) == *raw; }, 10))
        << pulse_->pactl({"get-sink-volume", "speakers"});

    audioQueue_->sync([&] { route->endPhoneAudioRoute(); });
    EXPECT_TRUE(pulse_->awaitSinkVolumes("headphones", {"100%"}));
}

TEST_P(ControlsEndToEndTest, SilencingPutsBackEachChannelAndLevelsAboveFull) {
    auto* route = route_;
    for (const auto& volumes : {std::vector<std::string>{"50%", "30%"}, std::vector<std::string>{"130%"}}) {
        SCOPED_TRACE(volumes.front());
        const auto raw = pulse_->setSinkVolumes("speakers", volumes);
        audioQueue_->sync([&] { route->startPhoneAudioRoute(); });
        EXPECT_TRUE(pulse_->awaitSinkVolumes("speakers", {"0%"}));
        audioQueue_->sync([&] { route->endPhoneAudioRoute(); });
        EXPECT_TRUE(waitUntil([&] { return pulse_->pactl({"get-sink-volume", "speakers"}) == raw; }, 10))
            << pulse_->pactl({"get-sink-volume", "speakers"});
    }
}

TEST_P(ControlsEndToEndTest, ThePhonesVolumeKeepsTheBalanceAndSeesAnAmplifiedOutputAsFull) {
    pulse_->setSinkVolumes("speakers", {"50%", "30%"});
    auto answer = ask(UtilityRequest::Action::volume, 0.25);
    ASSERT_TRUE(answer.status) << answer.error.value_or("");
    EXPECT_NEAR(*answer.status->volume, 0.25, 0.0001);
    EXPECT_TRUE(pulse_->awaitSinkVolumes("speakers", {"25%", "15%"})) << pulse_->pactl({"get-sink-volume", "speakers"});

    pulse_->setSinkVolumes("speakers", {"130%"});
    answer = ask(UtilityRequest::Action::status);
    ASSERT_TRUE(answer.status) << answer.error.value_or("");
    EXPECT_EQ(answer.status->volume, 1.0);
}

// The server may apply a chosen device after it confirmed the choice
// (PipeWire's session manager does): the answer reads back the device chosen.
// The host's time stands still meanwhile, so that only the server's own pace
// decides.
TEST_P(ControlsEndToEndTest, ChoosingAnInputOrAnOutputSwitchesTheDefaultAndAnswersIt) {
    pulse_->addDevice({"headset", "Headset", true});
    advanceTime_ = false;
    auto answer = ask(UtilityRequest::Action::inputDevice, std::nullopt, std::nullopt, "headset");
    ASSERT_FALSE(answer.error) << *answer.error;
    ASSERT_TRUE(answer.status && answer.status->inputs);
    EXPECT_EQ(answer.status->inputs,
              (std::vector<AudioInput>{AudioInput("microphone", "Microphone", false, false),
                                       AudioInput("headset", "Headset", true, false)}));
    EXPECT_EQ(pulse_->pactl({"get-default-source"}), "headset\n");

    answer = ask(UtilityRequest::Action::outputDevice, std::nullopt, std::nullopt, "headphones");
    ASSERT_FALSE(answer.error) << *answer.error;
    ASSERT_TRUE(answer.status && answer.status->outputs);
    EXPECT_EQ(answer.status->outputs, (std::vector<AudioOutput>{AudioOutput("speakers", "Speakers", false),
                                                                AudioOutput("headphones", "Headphones", true)}));
    EXPECT_EQ(pulse_->pactl({"get-default-sink"}), "headphones\n");
}

ORVIA_ON_EACH_AUDIO_SERVER(ControlsEndToEndTest);

}  // namespace
}  // namespace orvia::testing
