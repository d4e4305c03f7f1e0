/*
 * Drives the live capture engine through fakes of the desktop, the window system and the video
 * encoder, and checks what it asks of them and what it reports. Tests script the fakes, begin a
 * start or stop on the main executor, run the manual queues until idle, then read the fakes' logs
 * and the messages collected by the sinks. Time moves only when a test advances the shared virtual
 * clock, while encoder output comes from a real thread, so it is waited for and read under a
 * mutex. Two smaller tests check the picture size rules and the choice of the window to raise
 * without an engine.
 */
#include "screen/capture/live_capture_engine.hpp"

#include <gtest/gtest.h>

#include <array>


#include "base/log.hpp"
#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"
#include "core/records/screen_media_frame.hpp"
#include "testing/fake_capture_system.hpp"
#include "testing/fake_video_compressor.hpp"
#include "testing/pump_until.hpp"

namespace orvia {
namespace {

// With the default scale of 1 a frame in points has the same numbers in pixels, which lets tests
// expect 1920 x 1080 straight from the frame. An empty rate stands for a screen whose refresh rate
// is not known.
ShareableDisplay display(std::uint32_t id, ScreenRect frame, std::optional<int> rate = 60, double scale = 1) {
    ShareableDisplay d;
    d.displayID = id;
    d.frame = frame;
    d.pointPixelScale = scale;
    d.maximumFramesPerSecond = rate;
    return d;
}

// The title is fixed because the activation tests match windows by it, and pid 42 is the key under
// which they register the app's windows. Layer 0 is what the engine accepts as a source; a higher
// layer makes the window unavailable.
ShareableWindow window(std::uint32_t id, ScreenRect frame, std::int32_t pid = 42, std::int64_t layer = 0) {
    ShareableWindow w;
    w.windowID = id;
    w.frame = frame;
    w.title = "Notes";
    w.layer = layer;
    w.isOnScreen = true;
    w.owningApplication = ShareableApplication{pid, "Editor", "org.example.Editor", std::nullopt, true};
    return w;
}

// The engine on manual executors: main, capture queue and work queue share one
// virtual clock. Only the encoder's output queue is a real thread.
class CaptureEngineTest : public ::testing::Test {
protected:
    // Display 2 begins at x = 1920, where display 1 ends, so a window can straddle both. Window 7
    // lies wholly on display 1; window 8 lies on display 2 with layer 1, which makes it present in
    // the content but not capturable.
    CaptureEngineTest() {
        system->setContent({{display(1, {0, 0, 1920, 1080}), display(2, {1920, 0, 1280, 720})},
                            {window(7, {100, 100, 800, 600}), window(8, {2000, 50, 640, 480}, 43, 1)}});
        // Ownership moves to the engine below. The raw pointer is kept to script and inspect the
        // fake, and is good only while the engine holds it.
        auto owned = std::make_unique<FakeVideoCompressor>();
        compressor = owned.get();
        LiveCaptureEngine::Dependencies dependencies;
        // The lock is needed because messages come from the encoder's output thread while the test
        // thread reads the list.
        dependencies.sinks.onMessage = [this](WireMessage message) {
            std::lock_guard held(mutex);
            messages.push_back(std::move(message));
        };
        // Credits as the test sets them; granted while it sets none.
        dependencies.sinks.reserveFrame = [this] { return !reserveFrame || reserveFrame(); };
        dependencies.sinks.abandonFrame = [this] {
            if (abandonFrame) abandonFrame();
        };
        // Text and reason are pushed together, so the same index in both lists describes one end.
        dependencies.sinks.onEnd = [this](const CaptureEnd& end) {
            errors.push_back(end.text);
            endReasons.push_back(end.reason);
        };
        dependencies.system = system;
        dependencies.activation = activation;
        dependencies.compressor = std::move(owned);
        dependencies.captureQueue = &capture;
        dependencies.work = &work;
        engine = LiveCaptureEngine::create(std::move(dependencies));
    }

    void setReserveFrame(std::function<bool()> callback) { reserveFrame = std::move(callback); }
    void setAbandonFrame(std::function<void()> callback) { abandonFrame = std::move(callback); }

    // Stops the engine and drops the fixture's reference before the members go. The sinks capture
    // this fixture, and the mutex and message list are declared after the engine, so they would
    // otherwise be destroyed ahead of it.
    ~CaptureEngineTest() override {
        ExecutorScope scope(main);
        run(engine->stop());
        engine.reset();
    }

    // Runs what is ready on the three queues without moving the clock, so a task waiting on a
    // timer stays waiting. It does not wait for the encoder's thread either; tests that need
    // output call waitForMessages.
    void settle() { runAllUntilIdle({&main, &capture, &work}); }

    // Runs a task of the main executor to its end; returns its error text.
    template <class T>
    std::optional<std::string> run(Task<T> task) {
        // The task needs the queues to make progress, so they are drained before its result is
        // taken.
        settle();
        if (!task.done()) ADD_FAILURE() << "the task waits";
        try {
            task.takeResult();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        // An empty result means the task ended without throwing.
        return std::nullopt;
    }

    // Runs a start to its end; returns the text of why it did not start.
    std::optional<std::string> run(Task<std::optional<CaptureEnd>> task) {
        // A start has three outcomes: it runs and gives an empty result, it ends early with a
        // CaptureEnd whose reason is recorded and whose text is returned, or it throws and only
        // the text is returned.
        settle();
        if (!task.done()) ADD_FAILURE() << "the task waits";
        try {
            auto ended = task.takeResult();
            if (!ended) return std::nullopt;
            // Recorded only for a returned CaptureEnd. A thrown error adds nothing, so back()
            // would then still show the reason of an earlier start.
            startReasons.push_back(ended->reason);
            return ended->text;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    }

    // Starts or restarts the one engine of the fixture and runs it to the end of the start.
    // Without a source ID the engine picks the first display. An empty return means it started,
    // otherwise it is the error text. The clock stands still here, so starts that need several
    // activation passes go through startActivating instead.
    std::optional<std::string> start(std::optional<std::string> sourceID, int rate = 60,
                                     VideoCodec codec = VideoCodec::h264, bool activate = false) {
        ExecutorScope scope(main);
        return run(engine->start(CaptureRequest{std::move(sourceID), rate, codec, std::nullopt, activate,
                                                [this] { ++restarts; }}));
    }

    // Runs the queues until the encoder has handled `count` outputs.
    void waitForMessages(std::size_t count) {
        // The first callback keeps the queues moving between checks, since an output may need more
        // work on them. The count is a total since the fixture was built, not an increase: a test
        // that has waited for 2 and expects one more waits for 3.
        const bool arrived = testing::pumpUntil([this] { return runAllUntilIdle({&main, &capture, &work}); }, [&] {
            std::lock_guard held(mutex);
            return messages.size() >= count;
        });
        if (!arrived) ADD_FAILURE() << "no " << count << " messages";
    }

    // Decodes the format messages in order of arrival, under the lock because the encoder's thread
    // may still be adding to the list.
    std::vector<VideoFormat> formats() {
        std::lock_guard held(mutex);
        std::vector<VideoFormat> out;
        for (const auto& message : messages)
            if (message.kind == MessageKind::videoFormat) out.push_back(message.decode<VideoFormat>());
        return out;
    }

    // Declared before the executors that refer to it, and these before the engine that holds
    // pointers to them, so that destruction in reverse order keeps each alive as long as its user.
    VirtualClocks clocks;
    ManualExecutor main{clocks, "main"};
    ManualExecutor capture{clocks, "dev.orvia.capture"};
    ManualExecutor work{clocks, "work"};
    std::shared_ptr<FakeCaptureSystem> system = std::make_shared<FakeCaptureSystem>();
    std::shared_ptr<FakeWindowActivation> activation = std::make_shared<FakeWindowActivation>();
    FakeVideoCompressor* compressor = nullptr;
    std::shared_ptr<LiveCaptureEngine> engine;
    // Guards messages only.
    std::mutex mutex;
    std::vector<WireMessage> messages;
    // While these two are empty, each frame is granted a credit and returned credits go unnoticed.
    std::function<bool()> reserveFrame;
    std::function<void()> abandonFrame;
    std::vector<std::string> errors;
    std::vector<CaptureEnd::Reason> endReasons;    // of the streams that ended by themselves
    std::vector<CaptureEnd::Reason> startReasons;  // of the starts that did not start
    int restarts = 0;
};

TEST(CaptureRulesTest, PictureSizes) {
    struct Row {
        const char* name;
        ScreenRect bounds;
        double scale;
        capture_rules::PixelSize expected;
    };
    // Size is points times scale, shrunk to a long side of 2560, with fractions cut and odd sides
    // made even. For 1512 x 982 at scale 2 that is 3024 x 1964; shrinking by 2560/3024 gives a
    // height of 1662.6, cut to 1662. At 800 x 600 the result stays 1600 x 1200, as nothing is
    // enlarged to reach the cap. A negative extent counts by its magnitude.
    const Row rows[] = {
        {"LargeRetinaCappedAtLongSide", {0, 0, 5120, 2880}, 2, {2560, 1440}},
        {"FractionCutNotRounded", {0, 0, 1512, 982}, 2, {2560, 1662}},
        {"NeverPastOwnDensity", {0, 0, 800, 600}, 2, {1600, 1200}},
        {"OddWidthMadeEven", {0, 0, 1001, 600}, 1, {1000, 600}},
        {"TinyBecomesTwo", {0, 0, 1, 1}, 2, {2, 2}},
        {"NegativeExtent", {100, 100, -640, -480}, 1, {640, 480}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(capture_rules::pixelSize(row.bounds, row.scale), row.expected);
    }
}

TEST_F(CaptureEngineTest, FrameRatesFollowTheRequestTheScreenAndTheCeiling) {
    struct Row {
        const char* name;
        int requested;
        std::optional<int> screen;
        int expected;
    };
    // The expected rate is the smallest of the request, the screen's rate and 60, but at least 1.
    // So 120 on a 120 Hz screen gives 60, 30 on the same screen stays 30, and a request of 0 gives
    // 1.
    const Row rows[] = {
        {"CappedByScreen", 120, 60, 60},
        {"BelowFastScreen", 30, 120, 30},
        {"CeilingOnFastScreen", 120, 120, 60},
        {"ZeroAsked", 0, 60, 1},
        {"UnknownScreenCountsAs60", 120, std::nullopt, 60},
        {"ZeroHertzScreenIsUnknown", 90, std::nullopt, 60},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row swaps the whole desktop for one display and restarts the same engine, so the
        // newest stream and the newest encoder opening belong to this row.
        system->setContent({{display(5, {0, 0, 1280, 720}, row.screen)}, {}});
        ASSERT_EQ(start(std::nullopt, row.requested), std::nullopt);
        // The engine, the stream and the encoder must agree on the rate, hence one expectation for
        // all three.
        EXPECT_EQ(engine->targetFrameRate(), row.expected);
        EXPECT_EQ(system->streams().back()->configuration.framesPerSecond, row.expected);
        EXPECT_EQ(compressor->opens().back().framesPerSecond, row.expected);
    }
}

TEST_F(CaptureEngineTest, StartWithoutSourceCapturesTheFirstDisplay) {
    ASSERT_EQ(start(std::nullopt), std::nullopt);
    const auto stream = system->streams().back();
    // A display filter carries the display's ID and no window.
    EXPECT_EQ(stream->filter, (CaptureFilter{1, std::nullopt}));
    EXPECT_EQ(stream->configuration, (CaptureStreamConfiguration{1920, 1080, 60, 6, false, false}));
    EXPECT_TRUE(stream->started);
    EXPECT_EQ(engine->generation(), 1u);
    // The callback in the request runs once for a start, the first one included.
    EXPECT_EQ(restarts, 1);

    // The first argument is the index of the stream in order of creation. One picture yields two
    // messages here, its format and its frame.
    system->deliverPicture(0, 1920);
    waitForMessages(2);
    ASSERT_EQ(formats().size(), 1u);
    EXPECT_EQ(formats()[0].sourceID, "display:1");
    EXPECT_EQ(formats()[0].generation, 1u);
}

TEST_F(CaptureEngineTest, WindowSelectionTakesTheDisplayShowingMostOfIt) {
    auto content = system->content();
    content.windows.push_back(window(9, {1800, 0, 400, 300}));  // 120 points on display 1, 280 on display 2
    system->setContent(content);
    ASSERT_EQ(start("window:9"), std::nullopt);
    // A window filter names both the window and its display; here the larger share, 280 of 400
    // points, decides for display 2.
    EXPECT_EQ(system->streams().back()->filter, (CaptureFilter{2, 9u}));
    EXPECT_EQ(engine->selection(), (CaptureSelection{{1800, 0, 400, 300}, 9u, 42}));
    // The picture takes the window's width, not that of the display it is on.
    EXPECT_EQ(system->streams().back()->configuration.width, 400);
}

TEST_F(CaptureEngineTest, SourcesThatAreGoneFailAndLeaveTheStreamRunning) {
    // This stream has to survive each failed start below, which is why the checks look at the
    // newest stream and at a generation that stays 1.
    ASSERT_EQ(start("display:2"), std::nullopt);
    struct Row {
        const char* name;
        const char* sourceID;
        const char* text;
    };
    // Window 8 is in the content yet refused for its layer, with the same text as an unknown
    // window. An ID with neither prefix is reported as a missing display.
    const Row rows[] = {
        {"WindowAboveLayerZero", "window:8", "This window is no longer available."},
        {"UnknownWindow", "window:99", "This window is no longer available."},
        {"UnknownDisplay", "display:77", "This display is no longer available."},
        {"NeitherPrefix", "screen", "This display is no longer available."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(start(row.sourceID), row.text);
        EXPECT_FALSE(system->streams().back()->stopped);
        EXPECT_EQ(engine->generation(), 1u);
        EXPECT_EQ(startReasons.back(), CaptureEnd::Reason::sourceGone);
    }
    // With no source named there is nothing that could be gone, so an empty desktop gives the
    // reason failed instead of sourceGone.
    system->setContent({});
    EXPECT_EQ(start(std::nullopt), "No display is available.");
    EXPECT_EQ(startReasons.back(), CaptureEnd::Reason::failed);
    EXPECT_TRUE(system->streams().back()->stopped);  // the old stream was stopped first
}

TEST_F(CaptureEngineTest, HevcThatCannotBeConfiguredFallsBackToH264) {
    // As on this platform, where no hardware encoder takes HEVC.
    compressor->refuseCodec(VideoCodec::hevc, -38);
    // The refusal of HEVC must not surface: the start succeeds and the encoder's last opening is
    // for H.264.
    ASSERT_EQ(start(std::nullopt, 60, VideoCodec::hevc), std::nullopt);
    ASSERT_EQ(compressor->opens().back().codec, VideoCodec::h264);
    system->deliverPicture(0, 1920);
    waitForMessages(2);
    // The receiver must be told the codec in use, not the one requested.
    EXPECT_EQ(formats().at(0).codec, VideoCodec::h264);

    // H.264 asked for fails without a retry.
    compressor->failOpens({VideoCompressorError(VideoCompressorError::Stage::create, -1, "x"),
                           VideoCompressorError(VideoCompressorError::Stage::create, -1, "x")});
    EXPECT_EQ(start(std::nullopt), "Hardware video encoder unavailable (-1).");
    // One entry only, because the HEVC start above succeeded through its fallback and recorded no
    // reason.
    EXPECT_EQ(startReasons, std::vector<CaptureEnd::Reason>{CaptureEnd::Reason::failed});
}

TEST_F(CaptureEngineTest, OnlyTheNewestPictureIsEncodedWhenTheCreditReturns) {
    bool credit = false;
    int reserved = 0;
    setReserveFrame([&] {
        ++reserved;
        return credit;
    });
    ASSERT_EQ(start(std::nullopt), std::nullopt);
    // The width serves as the picture's label: 102 replaces 100 while no credit is given.
    system->deliverPicture(0, 100);
    system->deliverPicture(0, 102);
    settle();
    // One wait is counted for each of the two pictures that found no credit.
    EXPECT_EQ(engine->creditWaits(), 2);
    EXPECT_TRUE(compressor->encodes().empty());

    credit = true;
    // No new picture arrives to trigger another attempt, so the engine has to be told that a
    // credit may be available.
    engine->scheduleSubmit();
    waitForMessages(2);
    ASSERT_EQ(compressor->encodes().size(), 1u);
    EXPECT_EQ(compressor->encodes()[0].width, 102);
}

// Pictures that arrive while one is compressed wait in the engine, not in the
// encoder: each replaces the one before, and only the newest is encoded once
// the compressor is done, with one credit per encoded picture.
TEST_F(CaptureEngineTest, OnlyTheNewestOfThePicturesDuringAnEncodeIsEncodedAfterIt) {
    int reserved = 0;
    int abandoned = 0;
    // Counts the request, then grants it; the value after the comma is the result.
    setReserveFrame([&] { return ++reserved, true; });
    setAbandonFrame([&] { ++abandoned; });
    ASSERT_EQ(start(std::nullopt), std::nullopt);
    compressor->hold();
    system->deliverPicture(0, 100);
    settle();
    // The first picture must have reached the compressor before the others are delivered.
    // Otherwise they could replace it while it is still waiting, and it would never be encoded.
    compressor->waitForEncodes(1);
    for (int width : {102, 104, 106}) system->deliverPicture(0, width);
    settle();
    // No credit is asked for pictures that are only waiting, so the three later ones have not
    // reserved any.
    EXPECT_EQ(reserved, 1);

    compressor->release();
    waitForMessages(3);  // format and frame of the first, the frame of the newest
    settle();
    const auto encodes = compressor->encodes();
    ASSERT_EQ(encodes.size(), 2u);
    EXPECT_EQ(encodes[0].width, 100);
    EXPECT_EQ(encodes[1].width, 106);
    EXPECT_EQ(reserved, 2);
    // Pictures 102 and 104 were replaced before a credit was reserved for them, so there was none
    // to give back.
    EXPECT_EQ(abandoned, 0);
}

TEST_F(CaptureEngineTest, IdleKeepsTheHeldPictureAndBlankDropsIt) {
    bool credit = false;
    setReserveFrame([&] { return credit; });
    ASSERT_EQ(start(std::nullopt), std::nullopt);

    system->deliverPicture(0, 100);
    // An idle sample carries no picture, and the held one must outlive it to be encoded when the
    // credit comes.
    system->deliver(0, CaptureSample{static_cast<int>(CaptureFrameStatus::idle), std::nullopt});
    settle();
    credit = true;
    engine->scheduleSubmit();
    waitForMessages(2);
    EXPECT_EQ(compressor->encodes().size(), 1u);

    credit = false;
    system->deliverPicture(0, 104);
    // Blank, unlike idle, drops the held picture 104, so the returning credit below finds nothing
    // to encode.
    system->deliver(0, CaptureSample{static_cast<int>(CaptureFrameStatus::blank), std::nullopt});
    system->deliver(0, CaptureSample{std::nullopt, std::nullopt});  // no status: ignored
    settle();
    credit = true;
    engine->requestKeyframe();  // nothing held: waits for the next complete picture
    settle();
    EXPECT_EQ(compressor->encodes().size(), 1u);
    system->deliverPicture(0, 106);
    // Two more messages than after the first picture: a forced keyframe is awaited with its format
    // as well as its frame, while a plain second picture adds only a frame.
    waitForMessages(4);
    ASSERT_EQ(compressor->encodes().size(), 2u);
    // The request made while nothing was held is remembered until picture 106 arrives.
    EXPECT_TRUE(compressor->encodes()[1].forceKeyframe);
}

TEST_F(CaptureEngineTest, StopReportsOfAReplacedStreamAreIgnored) {
    ASSERT_EQ(start("display:1"), std::nullopt);
    ASSERT_EQ(start("display:2"), std::nullopt);
    // Index 0 is the display:1 stream, which the second start replaced. Passing its report on
    // would end a capture that is running well.
    system->stopByItself(0, "old stream failed");
    EXPECT_TRUE(errors.empty());
    system->stopByItself(1, "The display went away.");
    EXPECT_EQ(errors, std::vector<std::string>{"The display went away."});
    // Two starts make generation 2; a stream ending by itself does not change the number.
    EXPECT_EQ(engine->generation(), 2u);
}

TEST_F(CaptureEngineTest, AStreamThatFailsToStartIsStoppedAndItsErrorPassesThrough) {
    system->startError = "Capture refused.";
    EXPECT_EQ(start(std::nullopt), "Capture refused.");
    // A stream that was made but did not start still has to be stopped, and a picture it delivers
    // afterwards must not reach the encoder.
    EXPECT_TRUE(system->streams().back()->stopped);
    system->deliverPicture(0, 1920);
    settle();
    EXPECT_TRUE(compressor->encodes().empty());
}

// A start is cancelled while one of its steps waits on the work queue, and a
// stop follows at once. The main and capture queues run first at every turn,
// so a stop that does not wait for the start's step returns before it runs.
TEST_F(CaptureEngineTest, NothingACancelledStartBeganRunsAfterTheStopReturns) {
    // Where the start waits when it is cancelled, told by what has happened so
    // far (restarts, opens, streams made) since the row began.
    struct Row {
        const char* name;
        std::array<std::size_t, 3> reached;
    };
    // The counts build up in the order of a start: the restart callback, then the encoder opening,
    // then the making of the stream. With {1, 1, 0} the encoder is open and the step that makes
    // the stream is still queued.
    const Row rows[] = {{"WhileTheEncoderOpens", {1, 0, 0}},
                        {"WhileTheStreamIsMade", {1, 1, 0}},
                        {"WhileTheStreamStarts", {1, 1, 1}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The engine and its fakes are shared by the rows, so progress is measured from the totals
        // at the start of each row.
        const std::array<std::size_t, 3> before{static_cast<std::size_t>(restarts), compressor->opens().size(),
                                                system->streams().size()};
        auto progress = [&] {
            return std::array<std::size_t, 3>{static_cast<std::size_t>(restarts) - before[0],
                                              compressor->opens().size() - before[1],
                                              system->streams().size() - before[2]};
        };
        ExecutorScope scope(main);
        // Calls the engine directly because the start helper would run the task to its end,
        // leaving no step to cancel.
        auto starting =
            engine->start(CaptureRequest{std::nullopt, 60, VideoCodec::h264, std::nullopt, false, [this] { ++restarts; }});
        // Lets the start advance one work step at a time. The check comes before the work queue
        // runs, so the loop leaves with the wanted step queued but not yet run.
        for (;;) {
            runAllUntilIdle({&main, &capture});
            if (progress() == row.reached) break;
            ASSERT_EQ(work.runUntilIdle(), 1u);
        }
        ASSERT_EQ(work.pendingWork(), 1u);  // the step itself

        starting.cancel();
        auto stopping = engine->stop();
        // The work queue gets a turn only if the stop is still waiting after main and capture are
        // idle. A stop that returned too early would leave here with the start's step still
        // queued, and the checks below would see its effects.
        while (!stopping.done()) {
            runAllUntilIdle({&main, &capture});
            if (stopping.done()) break;
            ASSERT_GT(work.runUntilIdle(), 0u) << "the stop waits on nothing";
        }
        // Counts streams that were started and not stopped; each true adds one.
        auto running = [&] {
            int count = 0;
            for (const auto& stream : system->streams()) count += stream->started && !stream->stopped;
            return count;
        };
        const auto opens = compressor->opens().size();
        EXPECT_FALSE(compressor->isOpen());
        EXPECT_EQ(running(), 0);

        // Runs anything left behind. The encoder must not open again and no stream may come alive
        // after the stop has returned.
        settle();
        EXPECT_EQ(compressor->opens().size(), opens);
        EXPECT_FALSE(compressor->isOpen());
        EXPECT_EQ(running(), 0);
        ASSERT_TRUE(starting.done());
        // A cancelled start throws instead of returning a CaptureEnd.
        EXPECT_THROW(starting.takeResult(), TaskCancelled);
        EXPECT_NO_THROW(stopping.takeResult());
    }
}

TEST_F(CaptureEngineTest, DiagnosticsLineEveryTwoSecondsOnlyWhenEnabled) {
    std::vector<std::string> lines;
    // The sink is shared beyond this test and this one refers to a local list, so the previous
    // sink is put back below.
    const auto previous = diagnostics::setSink([&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(start(std::nullopt), std::nullopt);
    system->deliverPicture(0, 1920);
    waitForMessages(2);
    // A whole interval passes with diagnostics off, and no line may appear.
    advanceAll({&main, &capture, &work}, 2.0);
    EXPECT_TRUE(lines.empty());

    diagnostics::setEnabled(true);
    system->deliverPicture(0, 1920);
    waitForMessages(3);  // encoded, whether the first had left the encoder or not
    advanceAll({&main, &capture, &work}, 2.0);
    diagnostics::setEnabled(false);
    diagnostics::setSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    // One picture in two seconds gives 0.5 for both rates. The picture from the interval before
    // diagnostics were enabled is not counted.
    EXPECT_EQ(lines[0], "Orvia capture: 0.5 captured FPS, 0.5 submitted FPS, 0 credit-blocked ticks");
}

// Window activation, on the same scripted desktop.
class WindowActivationTest : public CaptureEngineTest {
protected:
    // Registers the app's window with the same title and frame as window 7 on the desktop, so that
    // a raise can match the two. The fake counts calls made on the caller executor, which TearDown
    // expects to be none.
    WindowActivationTest() {
        activation->windows[42] = {{{7}, "Notes", ScreenRect{100, 100, 800, 600}}};
        activation->bundleURL = "/usr/share/applications/org.example.Editor.desktop";
        activation->caller = &main;
    }

    // The main executor never waits for the display: every call to the
    // window system went to the worker.
    void TearDown() override { EXPECT_EQ(activation->callsOnCaller, 0); }

    // Starts with activation; advances virtual time through the passes.
    std::optional<std::string> startActivating(const char* sourceID = "window:7") {
        ExecutorScope scope(main);
        auto task = engine->start(CaptureRequest{sourceID, 60, VideoCodec::h264, std::nullopt, true, {}});
        // Activation goes through passes spaced in time, so the clock has to be moved between
        // them. The limit is 80 steps of 0.05, or 4 virtual seconds; a task still waiting then is
        // reported by run.
        for (int step = 0; step < 80 && !task.done(); ++step) {
            settle();
            advanceAll({&main, &capture, &work}, 0.05);
        }
        return run(std::move(task));
    }

    // Counts openings of the app in the call log, where each is written as "open " and its path.
    int opens() const {
        int count = 0;
        for (const auto& call : activation->calls) count += call.starts_with("open ");
        return count;
    }
};

TEST_F(WindowActivationTest, WithoutAccessibilityTheAppIsActivatedOnceAndAnOnScreenWindowAccepted) {
    activation->trusted = false;
    EXPECT_EQ(startActivating(), std::nullopt);
    // Without the permission no window is raised, and being on screen is enough for window 7 to be
    // accepted.
    EXPECT_EQ(activation->calls, std::vector<std::string>{"activate 42"});
    EXPECT_EQ(system->streams().back()->filter.windowID, 7u);
}

TEST_F(WindowActivationTest, AFrontmostAppIsAcceptedAtTheFirstPassAfterOneRaise) {
    activation->frontmost = 42;
    const int fetchesBefore = system->fetches();
    EXPECT_EQ(startActivating(), std::nullopt);
    EXPECT_EQ(activation->calls, (std::vector<std::string>{"frontmost 42", "windows 42", "raise 7"}));
    EXPECT_EQ(system->fetches() - fetchesBefore, 2);  // the start's, then the first pass's
}

TEST_F(WindowActivationTest, AnAppThatStaysBehindIsOpenedOnceAndThenRefused) {
    // Another process stays in front through all passes, so raising never brings pid 42 forward.
    activation->frontmost = 99;
    EXPECT_EQ(startActivating(), "The selected app didn\u2019t come forward.");
    // Several passes go by before the refusal, but the app may be opened just once.
    EXPECT_EQ(opens(), 1);
    // The opening comes fourth, after the three calls of the first raise: bring forward, list
    // windows, raise.
    EXPECT_EQ(activation->calls[3], "open /usr/share/applications/org.example.Editor.desktop");
}

TEST_F(WindowActivationTest, AMinimisedWindowIsAcceptedOnceItIsOnScreen) {
    auto content = system->content();
    content.windows[0].isOnScreen = false;
    system->setContent(content);
    // Plays the effect of a successful raise: the window is on screen at the next fetch and its
    // app is in front, so no opening is needed.
    activation->onRaise = [this](const AccessibilityElement&) {
        auto shown = system->content();
        shown.windows[0].isOnScreen = true;
        system->setContent(shown);
        activation->frontmost = 42;
    };
    EXPECT_EQ(startActivating(), std::nullopt);
    EXPECT_EQ(opens(), 0);
}

TEST_F(WindowActivationTest, AWindowThatStaysOffScreenOrClosesFails) {
    auto content = system->content();
    content.windows[0].isOnScreen = false;
    system->setContent(content);
    // The app being in front is not enough when its window stays off screen.
    activation->frontmost = 42;
    EXPECT_EQ(startActivating(), "This window couldn\u2019t be brought on screen.");

    // Gone at the first pass, after the start found it.
    const int startFetch = system->fetches();
    system->onFetch = [startFetch](FakeCaptureSystem& fake) {
        if (fake.fetches() <= startFetch) return;
        auto gone = fake.content();
        gone.windows.erase(gone.windows.begin());
        fake.setContent(gone);
    };
    EXPECT_EQ(startActivating(), "This window closed while opening it.");
}

TEST(RaiseWindowTest, ChoosesTheOneWindowByTitleThenByFrame) {
    struct Row {
        const char* name;
        std::vector<FakeWindowActivation::Window> windows;
        std::optional<std::uint64_t> raised;
    };
    const ScreenRect frame{100, 100, 800, 600};
    // The title is tried first and the frame only separates several equal titles. A single title
    // match is therefore raised even when its frame is off by five. With two matches, frames that
    // differ by one point both count as equal, so the choice stays open and nothing is raised.
    const Row rows[] = {
        {"OneTitleMatch", {{{1}, "Notes", frame}, {{2}, "Other", frame}}, 1},
        {"OneTitleMatchFrameOffByFive", {{{1}, "Notes", ScreenRect{105, 100, 800, 600}}}, 1},
        {"TwoTitlesOneFrame", {{{1}, "Notes", frame}, {{2}, "Notes", ScreenRect{0, 0, 10, 10}}}, 1},
        {"TwoTitlesBothFrames", {{{1}, "Notes", frame}, {{2}, "Notes", ScreenRect{101, 101, 800, 600}}}, std::nullopt},
        {"NoTitle", {{{1}, "Other", frame}}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeWindowActivation platform;
        platform.windows[42] = row.windows;
        // The window helper gives the title "Notes", which the rows match or miss.
        const auto result = raiseWindow(platform, window(7, frame), 42);
        EXPECT_EQ(platform.calls.front(), "frontmost 42");  // the app comes forward either way
        // A result is present exactly when a window was chosen, and the raise is then the last
        // call made.
        if (row.raised) {
            EXPECT_EQ(platform.calls.back(), "raise " + std::to_string(*row.raised));
            EXPECT_TRUE(result.has_value());
        } else {
            EXPECT_FALSE(platform.calls.back().starts_with("raise"));
            EXPECT_FALSE(result.has_value());
        }
    }
}

}  // namespace
}  // namespace orvia
