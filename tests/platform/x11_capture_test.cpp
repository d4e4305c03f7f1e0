// Capture of a real X display (a private Xvfb), once without a window
// manager and once under openbox: the catalog sees the test's window, and
// the stream of a display and of a window decodes with ffmpeg's own tools at
// the expected size and shows the window's colour where the window is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "base/manual_executor.hpp"
#include "core/records/screen_media_frame.hpp"
#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"
#include "platform/x11/x11_capture_system.hpp"
#include "platform/x11/x11_window_activation.hpp"
#include "platform/x11/x11_window_geometry_source.hpp"
#include "screen/capture/live_capture_engine.hpp"
#include "screen/capture/source_catalog.hpp"
#include "testing/child_process.hpp"
#include "testing/colour_window.hpp"
#include "testing/pump_until.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/video_stream.hpp"
#include "testing/virtual_display.hpp"

namespace orvia::testing {
namespace {

constexpr std::uint32_t red = 0xff0000;
// Not full green: expectColour splits this into 0, 192 and 0.
constexpr std::uint32_t green = 0x00c000;
constexpr std::uint32_t blue = 0x0000ff;

// The stream of the messages, judged by ffprobe and ffmpeg.
DecodedVideo decode(const std::vector<WireMessage>& messages, const std::filesystem::path& folder) {
    const auto decoded = decodeH264(annexBStream(messages).bytes, folder / "capture.h264");
    EXPECT_EQ(decoded.probe.exitCode, 0) << decoded.probe.output;
    // The conversion is judged only when the probe gave a width, so a stream that cannot be probed
    // is reported by the first check.
    if (decoded.width > 0) {
        EXPECT_EQ(decoded.convert.exitCode, 0) << decoded.convert.output;
    }
    return decoded;
}

void expectColour(const DecodedVideo& decoded, int x, int y, std::uint32_t colour) {
    // Leaves this helper before an empty frame is indexed; the calling test goes on.
    ASSERT_FALSE(decoded.lastFrame.empty());
    // The frame is rows of three bytes a pixel, without padding. In a picture 320 wide, the pixel
    // at 160, 120 starts at (120 * 320 + 160) * 3 = 115680.
    const std::size_t at = (static_cast<std::size_t>(y) * decoded.width + x) * 3;
    const int expected[3] = {static_cast<int>(colour >> 16), static_cast<int>((colour >> 8) & 0xff),
                             static_cast<int>(colour & 0xff)};
    // Lossy coding and the colour conversion shift the values a little, so each channel may be off
    // by 40: a green of 192 passes from 152 to 232.
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(decoded.lastFrame[at + channel], expected[channel], 40) << "channel " << channel;
}

// The parameter says whether openbox runs on the display. Each test gets a display of its own, so
// windows and focus do not carry over from one to the next.
class X11CaptureTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A skip here leaves SetUp with the pointers below still null, and the test body does not
        // run.
        if (!VirtualDisplay::available() || !programExists("ffmpeg") || !programExists("ffprobe"))
            GTEST_SKIP() << "Xvfb or ffmpeg missing";
        if (GetParam() && !programExists("openbox")) GTEST_SKIP() << "openbox missing";
        display = std::make_unique<VirtualDisplay>(1280, 720);
        if (GetParam()) {
            windowManager = std::make_unique<ChildProcess>(
                std::vector<std::string>{"openbox", "--sm-disable"},
                std::vector<std::string>{"DISPLAY=" + display->name()});
            // The process exists before it manages windows, so the test window is created only
            // once the client list stands.
            ASSERT_TRUE(waitUntil([&] { return hasWindowManager(); }, 20));
        }
        desktop = std::make_shared<X11Desktop>(display->name());
        system = std::make_shared<X11CaptureSystem>(desktop, [] { return true; });
        window = std::make_unique<ColourWindow>(display->name(), 200, 120, 320, 240, red);
        // A window manager still starting up may miss a window mapped in that
        // moment: map it again until it is managed.
        for (int attempt = 0; attempt < 10 && !waitUntil([&] { return ourWindow().has_value(); }, 3); ++attempt)
            window->remap();
        // The loop above also ends when its ten attempts are used up, so a last look decides. The
        // listing is built only if this fails.
        ASSERT_TRUE(ourWindow().has_value()) << listing();
    }

    // Text for a failure message: the windows the capture system reports, the ID that was looked
    // for, and the root window's properties.
    std::string listing() {
        std::string out;
        for (const auto& w : system->shareableContent().windows)
            out += std::to_string(w.windowID) + " '" + w.title.value_or("") + "' on " + std::to_string(w.isOnScreen) +
                   " layer " + std::to_string(w.layer) + "\n";
        return out + "ours " + std::to_string(window->id()) + "\n" +
               runProgram({"xprop", "-root"}, 5, {"DISPLAY=" + display->name()}).output;
    }

    bool hasWindowManager() {
        // Managing windows once its client list stands.
        return runProgram({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, 5, {"DISPLAY=" + display->name()})
                   .output.find("window id") != std::string::npos;
    }

    // Asks the capture system afresh at each call, so it can be polled. A window that is listed
    // but not on screen counts as absent.
    std::optional<ShareableWindow> ourWindow() {
        for (const auto& candidate : system->shareableContent().windows)
            if (candidate.windowID == window->id() && candidate.isOnScreen) return candidate;
        return std::nullopt;
    }

    // Captures `sourceID` until `frames` frames arrived, paints the window
    // green, and captures until `frames` more arrived.
    std::vector<WireMessage> capture(const std::optional<std::string>& sourceID, int frames) {
        // The sink below and the waiting test share the messages and the count, so both are
        // touched only under this mutex.
        std::mutex mutex;
        std::vector<WireMessage> messages;
        int frameCount = 0;
        CaptureSinks sinks;
        sinks.onMessage = [&](WireMessage message) {
            std::lock_guard held(mutex);
            // Adds one for a video frame and nothing for other kinds, which are still kept, since
            // the decoder gets the whole list.
            frameCount += message.kind == MessageKind::videoFrame;
            messages.push_back(std::move(message));
        };
        auto engine = makeEngine(std::move(sinks));
        const auto frameCountNow = [&] {
            std::lock_guard held(mutex);
            return frameCount;
        };
        {
            ExecutorScope scope(main);
            expectStarted(runTask(engine->start(CaptureRequest{sourceID, 30, VideoCodec::h264, std::nullopt,
                                                               sourceID.has_value(), {}})));
        }
        EXPECT_TRUE(waitUntil([&] { return frameCountNow() >= frames; }, 20));
        window->paint(green);
        // The wait that follows asks for frames beyond this count, as earlier ones may still show
        // the red: with 3 here and `frames` 1, it ends at 4.
        const int before = frameCountNow();
        EXPECT_TRUE(waitUntil([&] { return frameCountNow() >= before + frames; }, 20));
        // The window manager may still redraw around it: the last frame
        // counts once the screen has been quiet for a while.
        int seen = frameCountNow();
        // The result is not checked: if the screen never settles, the capture goes on with what
        // has arrived when the time is up.
        waitUntil(
            [&] {
                testing::pumpFor([] {}, 0.3);
                const int now = frameCountNow();
                // Stores the new count and compares the old one with it. From 4 to 6 is not quiet;
                // 6 again in the next round is.
                return std::exchange(seen, now) == now;
            },
            10);
        {
            // The sink refers to this method's locals, so the engine is stopped before they go.
            ExecutorScope scope(main);
            runTask(engine->stop());
        }
        std::lock_guard held(mutex);
        return messages;
    }

    // Runs a task of `main`; the activation's waits pass in virtual time while
    // the window manager answers in real time.
    template <class T>
    T runTask(Task<T> task) {
        EXPECT_TRUE(pumpUntil(
            [&] {
                // Work that is due runs before the clock moves on. At 0.005 a pass, a wait of one
                // virtual second takes 200 passes.
                main.runUntilIdle();
                main.advance(0.005);
            },
            [&] { return task.done(); }));
        return task.takeResult();
    }

    // A start that worked returns no end. Otherwise the text of the end it returned goes into the
    // failure message.
    static void expectStarted(const std::optional<CaptureEnd>& ended) {
        EXPECT_FALSE(ended.has_value()) << (ended ? ended->text : std::string());
    }

    // Engines share the fixture's capture system and desktop, but each gets a window watcher and a
    // compressor of its own. Left out, the sinks stay empty, for tests that look only at the
    // selection.
    std::shared_ptr<LiveCaptureEngine> makeEngine(CaptureSinks sinks = {}) {
        LiveCaptureEngine::Dependencies dependencies;
        dependencies.sinks = std::move(sinks);
        dependencies.system = system;
        dependencies.activation = std::make_shared<X11WindowActivation>(desktop, [] { return true; });
        dependencies.geometry = std::make_shared<X11WindowGeometrySource>(X11WindowWatcher::start(display->name()));
        dependencies.compressor = std::make_unique<FfmpegVideoCompressor>();
        return LiveCaptureEngine::create(std::move(dependencies));
    }

    VirtualClocks clocks;
    ManualExecutor main{clocks, "main"};
    // Declared before everything that connects to it: members are destroyed in reverse order, so
    // the window, the capture system, the desktop and openbox go while the display still runs.
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<ChildProcess> windowManager;
    std::shared_ptr<X11Desktop> desktop;
    std::shared_ptr<X11CaptureSystem> system;
    std::unique_ptr<ColourWindow> window;
    TemporaryFolder temporary_{"orvia-capture"};
    const std::filesystem::path folder = temporary_.path();
};

TEST_P(X11CaptureTest, TheCatalogListsTheScreenAndTheWindow) {
    const auto content = system->shareableContent();
    ASSERT_EQ(content.displays.size(), 1u);
    EXPECT_EQ(content.displays[0].frame, (ScreenRect{0, 0, 1280, 720}));
    EXPECT_EQ(content.displays[0].maximumFramesPerSecond, std::nullopt);  // Xvfb reports 0 Hz

    const auto shown = ourWindow();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Colour Test");
    EXPECT_EQ(shown->layer, 0);
    EXPECT_EQ(shown->frame.width, 320);
    EXPECT_EQ(shown->frame.height, 240);
    ASSERT_TRUE(shown->owningApplication);
    EXPECT_EQ(shown->owningApplication->applicationName, "ColourTest");
    EXPECT_TRUE(shown->owningApplication->isRegular);

    const auto catalog = captureCatalog(content, {});
    EXPECT_EQ(catalog.front(), CaptureSource("display:" + std::to_string(content.displays[0].displayID), "Desktop",
                                             false));
    // The same form of ID that the tests below pass in a CaptureRequest to choose the window.
    const std::string windowID = "window:" + std::to_string(window->id());
    EXPECT_TRUE(std::any_of(catalog.begin(), catalog.end(), [&](const CaptureSource& s) {
        return s.id == windowID && s.name == "ColourTest \u2014 Colour Test";
    }));
}

TEST_P(X11CaptureTest, ADisplayStreamDecodesAndShowsTheWindowsColour) {
    // Read from the catalog because a window manager may have placed the window elsewhere than
    // asked. At the place asked for, the centre checked below is 200 + 160 = 360 across and 120 +
    // 120 = 240 down.
    const auto frame = ourWindow()->frame;
    const auto decoded = decode(capture(std::nullopt, 1), folder);
    EXPECT_EQ(decoded.width, 1280);
    EXPECT_EQ(decoded.height, 720);
    expectColour(decoded, static_cast<int>(frame.x + frame.width / 2), static_cast<int>(frame.y + frame.height / 2),
                 green);
    expectColour(decoded, 5, 5, 0x000000);  // the root's black around it
}

TEST_P(X11CaptureTest, AWindowStreamHasTheWindowsSizeAndColour) {
    const auto decoded = decode(capture("window:" + std::to_string(window->id()), 1), folder);
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);
    expectColour(decoded, 160, 120, green);
    // Points are relative to the window here. One this near the corner would show a frame or a
    // shifted picture, which the centre alone would not.
    expectColour(decoded, 2, 2, green);
}

TEST_P(X11CaptureTest, SelectingACoveredWindowBringsItForward) {
    // Spans 150 to 650 across and 100 to 500 down, so at the places asked for it hides the whole
    // test window, which spans 200 to 520 and 120 to 360.
    ColourWindow cover(display->name(), 150, 100, 500, 400, blue);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& candidate : system->shareableContent().windows)
                if (candidate.windowID == cover.id() && candidate.isOnScreen) return true;
            return false;
        },
        20));
    if (GetParam()) {
        // The cover must have become active first. Otherwise the test window might still be the
        // active one, and the check after the start would pass with nothing brought forward.
        ASSERT_TRUE(waitUntil([&] { return desktop->activeWindow() == cover.id(); }, 10));
    }
    auto engine = makeEngine();
    {
        ExecutorScope scope(main);
        expectStarted(runTask(engine->start(
            CaptureRequest{"window:" + std::to_string(window->id()), 30, VideoCodec::h264, std::nullopt, true, {}})));
    }
    // A window manager acts on the activation request in its own time.
    EXPECT_TRUE(waitUntil([&] { return desktop->activeWindow() == window->id(); }, 10))
        << "expected window " << window->id() << " to become active";
    EXPECT_EQ(engine->selection().selectedWindowID, window->id());
    ExecutorScope scope(main);
    runTask(engine->stop());
}

TEST_P(X11CaptureTest, AStreamOfAWindowThatClosesEndsWithTheSourceGone) {
    // Declared before the engine, whose sink refers to them, so that they outlive it.
    std::mutex mutex;
    std::optional<CaptureEnd> ended;
    CaptureSinks sinks;
    sinks.onEnd = [&](const CaptureEnd& end) {
        std::lock_guard held(mutex);
        ended = end;
    };
    auto engine = makeEngine(std::move(sinks));
    {
        ExecutorScope scope(main);
        // The start has to succeed first, so that the end recorded later comes from the running
        // stream.
        expectStarted(runTask(engine->start(
            CaptureRequest{"window:" + std::to_string(window->id()), 30, VideoCodec::h264, std::nullopt, false, {}})));
    }
    window.reset();  // its connection closes: the server destroys it
    EXPECT_TRUE(waitUntil(
        [&] {
            std::lock_guard held(mutex);
            return ended.has_value();
        },
        10));
    {
        std::lock_guard held(mutex);
        // Had no end arrived, the empty optional would differ from this value and fail here too.
        EXPECT_EQ(ended, CaptureEnd::sourceGone("The shared window was closed."));
    }
    // Stopping must also work on an engine whose stream has already ended by itself.
    ExecutorScope scope(main);
    runTask(engine->stop());
}

TEST_P(X11CaptureTest, NothingIsListedOrCapturedWithoutScreenRecording) {
    // Shares the fixture's desktop and differs only in the permission callback, which refuses.
    X11CaptureSystem refusing(desktop, [] { return false; });
    // Caught by hand because the message matters as well as the type. ADD_FAILURE records the
    // failure without throwing, so the handler below does not swallow it.
    try {
        refusing.shareableContent();
        ADD_FAILURE() << "listed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), X11CaptureSystem::notAllowedText);
    }
    EXPECT_THROW(refusing.makeStream(CaptureFilter{}, CaptureStreamConfiguration{}, CaptureStreamOutput{}),
                 std::runtime_error);
}

// Runs every test of the fixture twice, and the names make a failure show whether openbox was
// there.
INSTANTIATE_TEST_SUITE_P(WindowManagers, X11CaptureTest, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Openbox" : "NoWindowManager"; });

}  // namespace
}  // namespace orvia::testing
