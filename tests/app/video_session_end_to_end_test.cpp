// The video session end to end: the real OrviaMac program on a private
// desktop (Xvfb with openbox and a tray) and in a private network namespace, driven over loopback TLS
// by the test phone. The phone pairs, says hello, attaches video, gets the
// catalog and a stream it acknowledges frame by frame; the stream rebuilt as
// an H.264 elementary stream decodes with ffmpeg's own tools and shows the
// test's window; a pointer command moves the X pointer; selecting the window
// switches the stream to it; the Controls action stopScreen ends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/input/input_command.hpp"
#include "core/records/capture_source.hpp"
#include "core/records/handshake.hpp"
#include "core/records/screen_acknowledgement.hpp"
#include "core/records/screen_media_frame.hpp"
#include "core/records/screen_selection.hpp"
#include "core/records/screen_video_format.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "testing/host_program.hpp"
#include "testing/child_process.hpp"
#include "testing/colour_window.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/private_network.hpp"
#include "testing/private_session_bus.hpp"
#include "testing/test_phone.hpp"
#include "testing/video_stream.hpp"
#include "testing/private_desktop.hpp"

namespace orvia::testing {
namespace {

constexpr std::uint16_t controlPort = 47470;
constexpr std::uint16_t videoPort = 47471;
constexpr int displayWidth = 1280;
constexpr int displayHeight = 720;
constexpr std::uint32_t green = 0x00c000;
constexpr std::uint32_t blue = 0x0000ff;

// The stream of one generation of the messages, judged by ffprobe and
// ffmpeg; every frame received must decode.
DecodedVideo decode(const std::vector<WireMessage>& messages, std::uint32_t generation,
                    const std::filesystem::path& folder) {
    const auto stream = annexBStream(messages, generation);
    EXPECT_TRUE(stream.wellFormed);
    const auto decoded = decodeH264(stream.bytes, folder / ("stream-" + std::to_string(generation) + ".h264"));
    EXPECT_EQ(decoded.probe.exitCode, 0) << decoded.probe.output;
    if (decoded.width > 0) {
        EXPECT_EQ(decoded.convert.exitCode, 0) << decoded.convert.output;
        if (decoded.frames > 0) {
            EXPECT_EQ(decoded.frames, stream.frames);
        }
    }
    return decoded;
}

void expectColour(const std::vector<std::uint8_t>& picture, int width, int x, int y, std::uint32_t colour) {
    ASSERT_FALSE(picture.empty());
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    ASSERT_LT(at + 2, picture.size());
    const int expected[3] = {static_cast<int>(colour >> 16), static_cast<int>((colour >> 8) & 0xff),
                             static_cast<int>(colour & 0xff)};
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(picture[at + channel], expected[channel], 40) << "channel " << channel << " at " << x << "," << y;
}

class VideoSessionEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(orviaMacProgram())) << orviaMacProgram();
        if (!PrivateDesktop::available() || !programExists("ffmpeg") || !programExists("ffprobe"))
            GTEST_SKIP() << "Xvfb, openbox, trayer, xdotool or ffmpeg missing";
        if (!enterPrivateNetwork()) GTEST_SKIP() << "no private network namespace for the host's fixed ports";
        display_ = std::make_unique<PrivateDesktop>(true, displayWidth, displayHeight);
        // A bus of the test's own, so that nothing in the program falls back
        // to launching one for the display.
        bus_ = PrivateSessionBus::start();
        if (!bus_) GTEST_SKIP() << "dbus-daemon missing";
        home_ = std::make_unique<HostProgramHome>(std::vector<std::string>{
            "-u", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(), "DISPLAY=" + display_->name()});
        std::filesystem::create_directories(home_->root() / "config/orvia");
        std::ofstream(home_->root() / "config/orvia/permissions.json")
            << R"({"screenRecording": true, "accessibility": true})";
        window_ = std::make_unique<ColourWindow>(display_->name(), 200, 120, 320, 240, green);

        // The computer's identity, and the phone among its paired phones.
        const auto pin = runProgram(home_->command({"--identity-pin"}), 30);
        ASSERT_EQ(pin.exitCode, 0);
        macPin_ = pin.output.substr(0, 64);
        keychain_ = std::make_shared<FakeKeychain>();
        control_ = std::make_unique<TestPhone>(keychain_);
        media_ = std::make_unique<TestPhone>(keychain_);
        home_->pair(control_->pin());

        host_ = std::make_unique<ChildProcess>(home_->command({}));
        ASSERT_TRUE(hostListens()) << "the host never listened";
    }

    void TearDown() override {
        media_.reset();
        control_.reset();
        if (host_) host_->stop(10);
        window_.reset();
        display_.reset();
        bus_.reset();
        home_.reset();
    }

    // The next frame of `generation` on the media channel, acknowledging
    // every frame that arrives on the way, as the phone does.
    std::optional<MediaFrame::Header> nextFrame(std::uint32_t generation) {
        for (;;) {
            auto message = media_->awaitKind(MessageKind::videoFrame);
            if (!message) return std::nullopt;
            const auto header = MediaFrame::decodeHeader(message->body);
            media_->sendValue(MessageKind::videoAck, VideoAcknowledgement{header.generation, header.sequence});
            if (header.generation == generation) return header;
        }
    }

    // The next format on the media channel that satisfies `wanted`.
    template <class Wanted>
    std::optional<VideoFormat> nextFormat(Wanted wanted) {
        for (;;) {
            auto message = media_->awaitKind(MessageKind::videoFormat);
            if (!message) return std::nullopt;
            auto format = message->decode<VideoFormat>();
            if (wanted(format)) return format;
        }
    }

    std::unique_ptr<PrivateDesktop> display_;
    std::optional<PrivateSessionBus> bus_;
    std::unique_ptr<HostProgramHome> home_;
    std::string macPin_;
    std::unique_ptr<ColourWindow> window_;
    std::shared_ptr<FakeKeychain> keychain_;
    std::unique_ptr<TestPhone> control_;  // the controller's channel
    std::unique_ptr<TestPhone> media_;    // the same phone's video channel
    std::unique_ptr<ChildProcess> host_;
};

TEST_F(VideoSessionEndToEndTest, ThePhoneSeesSwitchesDrivesAndStopsTheStream) {
    control_->connect(controlPort, macPin_);
    ASSERT_TRUE(control_->awaitReady());
    // The decodes below run ffmpeg, which takes seconds on a loaded machine.
    control_->keepAlive();
    auto hello = Hello::named("Test iPhone");
    hello.utilityVersion = 1;
    control_->sendValue(MessageKind::hello, hello);
    const auto welcomeMessage = control_->awaitKind(MessageKind::welcome);
    ASSERT_TRUE(welcomeMessage);
    const auto welcome = welcomeMessage->decode<Welcome>();
    EXPECT_EQ(welcome.videoPort, videoPort);
    EXPECT_TRUE(welcome.canControl);

    media_->connect(videoPort, macPin_);
    ASSERT_TRUE(media_->awaitReady());
    media_->sendValue(MessageKind::attachVideo, VideoAttachment{welcome.session});

    // The catalog lists the display and the test's window.
    const auto catalogMessage = control_->awaitKind(MessageKind::catalog);
    ASSERT_TRUE(catalogMessage);
    const auto catalog = catalogMessage->decode<std::vector<CaptureSource>>();
    const std::string windowID = "window:" + std::to_string(window_->id());
    bool hasDisplay = false;
    bool hasWindow = false;
    for (const auto& source : catalog) {
        hasDisplay = hasDisplay || (!source.window && source.id.starts_with("display:"));
        hasWindow = hasWindow || (source.window && source.id == windowID);
    }
    EXPECT_TRUE(hasDisplay);
    ASSERT_TRUE(hasWindow) << catalog.size() << " sources";

    // The display's stream: a format, then frames that the phone acknowledges.
    const auto shown = nextFormat([](const VideoFormat&) { return true; });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, displayWidth);
    EXPECT_EQ(shown->height, displayHeight);
    EXPECT_FALSE(shown->parameterSets.empty());
    const auto first = nextFrame(shown->generation);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->keyframe);
    // A change on the display reaches the acknowledging phone as another frame.
    window_->paint(blue);
    const auto second = nextFrame(shown->generation);
    ASSERT_TRUE(second);
    EXPECT_GT(second->sequence, first->sequence);

    const auto folder = home_->root() / "decoded";
    std::filesystem::create_directories(folder);
    const auto display = decode(media_->received(), shown->generation, folder);
    EXPECT_EQ(display.width, displayWidth);
    EXPECT_EQ(display.height, displayHeight);
    EXPECT_GE(display.frames, 2);
    // The first picture shows the window green where it is.
    expectColour(display.firstFrame, display.width, 360, 240, green);

    // A pointer command at a point of the picture moves the X pointer there.
    InputCommand move(InputCommand::Action::move, 0.75, 0.25, "", 0, 0);
    move.generation = shown->generation;
    control_->sendInput(move);
    EXPECT_TRUE(waitUntil([&] { return window_->pointer() == std::pair{960, 180}; }, 10))
        << window_->pointer().first << "," << window_->pointer().second;

    // Selecting the window switches the stream to it.
    const auto requestID = Uuid::random();
    control_->sendValue(MessageKind::selectSource, SourceSelection{windowID, requestID});
    const auto switched = nextFormat([&](const VideoFormat& format) { return format.selectionID == requestID; });
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->sourceID, windowID);
    EXPECT_NE(switched->generation, shown->generation);
    EXPECT_EQ(switched->width, 320);
    EXPECT_EQ(switched->height, 240);
    ASSERT_TRUE(nextFrame(switched->generation));
    const auto windowStream = decode(media_->received(), switched->generation, folder);
    EXPECT_EQ(windowStream.width, 320);
    EXPECT_EQ(windowStream.height, 240);
    expectColour(windowStream.lastFrame, windowStream.width, 160, 120, blue);

    // The Controls action stopScreen ends the stream: the video channel
    // closes (the peer's reason does not travel), the control channel stays.
    ASSERT_FALSE(media_->closeReason());
    UtilityRequest stop(UtilityRequest::Action::stopScreen, Uuid::random(), std::nullopt, std::nullopt, std::nullopt);
    control_->sendValue(MessageKind::utility, stop);
    std::optional<UtilityResult> result;
    while (!result) {
        const auto message = control_->awaitKind(MessageKind::utilityResult);
        ASSERT_TRUE(message) << "no answer to stopScreen";
        auto decoded = message->decode<UtilityResult>();
        if (decoded.id == stop.id) result = std::move(decoded);
    }
    EXPECT_FALSE(result->error) << *result->error;
    EXPECT_EQ(media_->awaitClose(), "Disconnected");
    EXPECT_FALSE(control_->closeReason());
    EXPECT_TRUE(host_->running());
}

}  // namespace
}  // namespace orvia::testing
