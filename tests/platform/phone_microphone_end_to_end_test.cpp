// The phone's microphone as an input of this computer, end to end: the host
// model with its listeners over real loopback TLS and the scripted test
// phone; the real host microphone, device and plug-in (OrviaMicrophone.so
// from the build tree) on a private PulseAudio and a private PipeWire; parecord recording
// the virtual input and sox judging what it heard. The host's timers run on
// virtual time; the audio runs in real time.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <fstream>

#include "base/asio_executor.hpp"
#include "base/manual_executor.hpp"
#include "core/identity/vault.hpp"
#include "core/records/handshake.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "platform/posix/file_keychain.hpp"
#include "platform/pulse/microphone_plugin_host.hpp"
#include "platform/pulse/pulse_microphone_audio_system.hpp"
#include "services/microphone/core_audio_microphone_device.hpp"
#include "services/microphone/host_microphone_service.hpp"
#include "session/host_model.hpp"
#include "testing/free_port.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/loopback_host.hpp"
#include "testing/private_audio_server.hpp"
#include "testing/pump_until.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/test_phone.hpp"

namespace orvia::testing {
namespace {

constexpr const char* service = "test.orvia.mac";
constexpr const char* virtualInput = "dev.lantrevo.orvia.microphone.input";

// 960 frames of a 440 Hz sine at half scale, continuing from `frame`.
Bytes sinePacket(std::uint64_t frame) {
    Bytes bytes(960 * 8);
    auto* samples = reinterpret_cast<float*>(bytes.data());
    for (std::size_t i = 0; i < 960; ++i) {
        const float value =
            0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(frame + i) / 48'000.0));
        samples[i * 2] = value;
        samples[i * 2 + 1] = value;
    }
    return bytes;
}

// What a recording (interleaved stereo float) holds. The machine may be too
// busy for the private server to keep real time, and then the feed drops
// what it cannot hold: the tone is judged period by period, by the median
// distance between rising zero crossings and by the level of the periods of
// the expected length.
struct Recording {
    std::size_t frames = 0;  // sounding frames recorded
    double frequency = 0;
    double rms = 0;
    double channelDifference = 0;  // the largest |left − right|
};

Recording analyse(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<float> samples;
    float sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
    const std::size_t total = samples.size() / 2;
    Recording heard;
    std::vector<std::size_t> crossings;
    for (std::size_t i = 1; i < total; ++i) {
        const float left = samples[i * 2];
        if (std::fabs(left) >= 0.01f) ++heard.frames;
        heard.channelDifference = std::max(heard.channelDifference, static_cast<double>(std::fabs(left - samples[i * 2 + 1])));
        if (samples[(i - 1) * 2] < 0 && left >= 0) crossings.push_back(i);
    }
    if (crossings.size() < 3) return heard;
    std::vector<std::size_t> periods;
    for (std::size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
    std::vector<std::size_t> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = static_cast<double>(sorted[sorted.size() / 2]);
    heard.frequency = 48'000.0 / median;
    double sum = 0;
    std::size_t counted = 0;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        if (std::fabs(static_cast<double>(periods[i - 1]) - median) > 2) continue;
        for (std::size_t f = crossings[i - 1]; f < crossings[i]; ++f) sum += static_cast<double>(samples[f * 2]) * samples[f * 2];
        counted += periods[i - 1];
    }
    if (counted) heard.rms = std::sqrt(sum / static_cast<double>(counted));
    return heard;
}

class PhoneMicrophoneEndToEndTest : public ::testing::TestWithParam<AudioServerKind> {
protected:
    void SetUp() override {
        ORVIA_REQUIRE_AUDIO_SERVER(GetParam(), "parecord", "sox");
        pulse = PrivateAudioServer::start(GetParam());
        connection = PulseConnection::connect(pulse->server(), "Orvia test");
        plugin = MicrophonePlugInHost::load(ORVIA_DRIVER_BUILD_DIR, home / "microphone-plugin.json");
        system = std::make_shared<PulseMicrophoneAudioSystem>(connection, plugin);
        keychain = std::make_shared<FileKeychain>(home / "keychain");
        controlPort = freePort();
        videoPort = freePort();
        ASSERT_NE(controlPort, 0);
        ASSERT_NE(videoPort, 0);
    }

    void TearDown() override {
        if (!pulse) return;
        stopLoopbackHost(main, model, transport, network);
        system.reset();
        connection.reset();
        pulse.reset();
    }

    void make() {
        auto environment =
            loopbackHostEnvironment(main, keychain, transport, services, "Loopback Mac", home / "Downloads");
        environment.services.systemMicrophoneDevice = [this] {
            return std::make_shared<CoreAudioMicrophoneDevice>(system);
        };
        environment.services.microphone = [this](std::shared_ptr<MicrophoneDevice> device) {
            return std::make_unique<HostMicrophoneService>(std::move(device), clocks);
        };
        HostOptions options;
        options.controlPort = controlPort;
        options.videoPort = videoPort;
        options.service = service;
        main.post([&] { model = HostModel::create(std::move(environment), options); });
        main.runUntilIdle();
        services.utilities->phoneMicrophoneEnabled = true;
    }

    template <class Done>
    bool pumpUntil(Done done) {
        return testing::pumpUntil([&] { return main.runUntilIdle(); }, done);
    }
    std::optional<WireMessage> receive(TestPhone& phone, MessageKind kind) {
        std::optional<WireMessage> message;
        pumpUntil([&] { return (message = phone.awaitKind(kind, 0)).has_value(); });
        return message;
    }
    void connect(TestPhone& phone, std::uint16_t port) {
        phone.connect(port, model->identity()->pin());
        ASSERT_TRUE(pumpUntil([&] { return phone.isReady(); }));
    }

    // The phone takes control of the Mac.
    void control() {
        Vault(keychain, service).setPeers({PeerRecord(phone.pin(), "Loopback iPhone", "", 47470)});
        make();
        connect(phone, controlPort);
        Hello hello = Hello::named("Loopback iPhone");
        hello.utilityVersion = 1;
        phone.sendValue(MessageKind::hello, hello);
        ASSERT_TRUE(receive(phone, MessageKind::welcome));
    }

    // `microphoneStart`, then the microphone channel attached with its token.
    void attachMicrophone(TestPhone& channel) {
        const UtilityRequest start(UtilityRequest::Action::microphoneStart, Uuid::random());
        phone.sendValue(MessageKind::utility, start);
        const auto answer = receive(phone, MessageKind::utilityResult);
        ASSERT_TRUE(answer);
        const auto result = answer->decode<UtilityResult>();
        ASSERT_FALSE(result.error) << *result.error;
        ASSERT_TRUE(result.videoToken);
        connect(channel, videoPort);
        channel.sendValue(MessageKind::attachMicrophone, VideoAttachment{*result.videoToken});
        const auto attached = receive(channel, MessageKind::attachMicrophone);
        ASSERT_TRUE(attached);
        const std::string text = toString(attached->body);  // the stream id as a JSON string
        ASSERT_GE(text.size(), 2u);
        stream = Uuid::parse(text.substr(1, text.size() - 2)).value();
    }

    // Records the virtual input into `file` as a call would.
    std::unique_ptr<ChildProcess> startRecorder(const std::filesystem::path& file) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"sh", "-c",
                                     std::string("exec parec --client-name=orvia-recorder --device=") + virtualInput +
                                         " --format=float32le --rate=48000 --channels=2 --latency-msec=20 > '" +
                                         file.string() + "'"},
            pulse->environment());
    }
    // The recorder is ready once the server lists its stream.
    bool recorderListed() {
        return pulse->pactl({"list", "source-outputs"}).find("orvia-recorder") != std::string::npos;
    }

    std::vector<std::uint64_t> acknowledged(TestPhone& channel) {
        std::vector<std::uint64_t> sequences;
        for (const auto& message : channel.received()) {
            if (message.kind == MessageKind::microphoneAck) sequences.push_back(std::stoull(toString(message.body)));
        }
        return sequences;
    }

    std::string defaultSource() {
        const std::string info = pulse->pactl({"info"});
        std::smatch match;
        std::regex_search(info, match, std::regex("Default Source: (\\S+)"));
        return match.size() > 1 ? match[1].str() : "";
    }

    VirtualClocks clocks;
    ManualExecutor main{clocks, "main"};
    TemporaryFolder temporary_{"orvia-microphone"};
    const std::filesystem::path home = temporary_.path();
    std::unique_ptr<PrivateAudioServer> pulse;
    std::shared_ptr<PulseConnection> connection;
    std::shared_ptr<MicrophonePlugInHost> plugin;
    std::shared_ptr<PulseMicrophoneAudioSystem> system;
    std::unique_ptr<NetworkContext> network = std::make_unique<NetworkContext>(1);
    std::shared_ptr<TlsTransport> transport = std::make_shared<TlsTransport>(*network);
    std::shared_ptr<FileKeychain> keychain;
    FakeHostServices services;
    std::shared_ptr<HostModel> model;
    TestPhone phone;
    Uuid stream;
    std::uint16_t controlPort = 0;
    std::uint16_t videoPort = 0;
};

TEST_P(PhoneMicrophoneEndToEndTest, ASineFromThePhoneIsRecordedFromTheVirtualInput) {
    control();
    ASSERT_EQ(defaultSource(), "microphone");
    TestPhone microphone(phone.keychain());
    attachMicrophone(microphone);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(model->state().phoneMicrophoneActive);
    EXPECT_EQ(defaultSource(), virtualInput);

    const auto recording = home / "recording.raw";
    const auto recorder = startRecorder(recording);
    ASSERT_TRUE(waitUntil([&] { return recorderListed(); }, 10));

    // Three seconds of sine, one packet every 20 ms.
    constexpr std::uint64_t packets = 150;
    const auto begin = std::chrono::steady_clock::now();
    for (std::uint64_t sequence = 1; sequence <= packets; ++sequence) {
        microphone.sendValue(MessageKind::microphonePacket,
                             AudioPacket(stream, sequence, sinePacket((sequence - 1) * 960)));
        // Packets are handed to the host as they arrive, as the program's
        // main loop would.
        const auto next = begin + std::chrono::milliseconds(20 * sequence);
        pumpUntil([&] { return std::chrono::steady_clock::now() >= next; });
    }
    ASSERT_TRUE(pumpUntil([&] { return acknowledged(microphone).size() == packets; }));
    std::vector<std::uint64_t> expected(packets);
    for (std::uint64_t i = 0; i < packets; ++i) expected[i] = i + 1;
    EXPECT_EQ(acknowledged(microphone), expected);
    recorder->stop();

    // A 440 Hz tone at the level sent (a sine of amplitude 0.5 has an RMS of
    // 0.354), the same in both channels.
    const Recording heard = analyse(recording);
    ASSERT_GE(heard.frames, 24'000u) << "too little was recorded";
    EXPECT_NEAR(heard.frequency, 440.0, 4.5);
    EXPECT_NEAR(heard.rms, 0.354, 0.02);
    EXPECT_LT(heard.channelDifference, 1e-6);

    // `microphoneStop` gives the previous default input back.
    phone.sendValue(MessageKind::utility, UtilityRequest(UtilityRequest::Action::microphoneStop, Uuid::random()));
    ASSERT_TRUE(receive(phone, MessageKind::utilityResult));
    EXPECT_FALSE(model->state().phoneMicrophoneActive);
    EXPECT_EQ(defaultSource(), "microphone");
    EXPECT_TRUE(pumpUntil([&] { return microphone.closeReason().has_value(); }));
}

// A call already recording the input hears the phone from its first packet:
// the input plays at once what the phone sends after the attach.
TEST_P(PhoneMicrophoneEndToEndTest, TheFirstPacketsAfterTheAttachAreHeard) {
    control();
    const auto recording = home / "first.raw";
    const auto recorder = startRecorder(recording);
    ASSERT_TRUE(waitUntil([&] { return recorderListed(); }, 10));
    TestPhone microphone(phone.keychain());
    attachMicrophone(microphone);
    if (HasFatalFailure()) return;

    // Half a second of sine, then silence to one second.
    constexpr std::uint64_t packets = 50;
    const auto begin = std::chrono::steady_clock::now();
    for (std::uint64_t sequence = 1; sequence <= packets; ++sequence) {
        microphone.sendValue(MessageKind::microphonePacket,
                             AudioPacket(stream, sequence, sequence <= 25 ? sinePacket((sequence - 1) * 960)
                                                                          : Bytes(960 * 8, 0)));
        const auto next = begin + std::chrono::milliseconds(20 * sequence);
        pumpUntil([&] { return std::chrono::steady_clock::now() >= next; });
    }
    ASSERT_TRUE(pumpUntil([&] { return acknowledged(microphone).size() == packets; }));
    recorder->stop();
    // Most of the 24,000 frames of sine (a loaded machine may cost a few).
    EXPECT_GE(analyse(recording).frames, 16'000u);
}

TEST_P(PhoneMicrophoneEndToEndTest, OldSequencesAreDroppedAndAStallEndsTheSession) {
    control();
    TestPhone microphone(phone.keychain());
    attachMicrophone(microphone);
    if (HasFatalFailure()) return;
    // The host takes packets one at a time in their order and acknowledges
    // in that order, so the acknowledgement of the last one, 4, comes after
    // any that 2 could have had.
    for (std::uint64_t sequence : {1, 3, 2, 4}) {
        microphone.sendValue(MessageKind::microphonePacket, AudioPacket(stream, sequence, sinePacket(0)));
    }
    ASSERT_TRUE(pumpUntil([&] {
        const auto acks = acknowledged(microphone);
        return std::find(acks.begin(), acks.end(), 4u) != acks.end();
    }));
    EXPECT_EQ(acknowledged(microphone), (std::vector<std::uint64_t>{1, 3, 4}));

    // Silence from the phone for more than 1.5 s of the host's clock.
    main.advance(1.75);
    EXPECT_TRUE(pumpUntil([&] { return microphone.closeReason().has_value(); }));
    EXPECT_FALSE(model->state().phoneMicrophoneActive);
    // A stall does not give the default input back.
    EXPECT_EQ(defaultSource(), virtualInput);
}

ORVIA_ON_EACH_AUDIO_SERVER(PhoneMicrophoneEndToEndTest);

}  // namespace
}  // namespace orvia::testing
