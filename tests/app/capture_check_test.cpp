// The capture self-test: its switch on a private X display, the frame-rate
// option, and the report's arithmetic on a fake engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/live_capture_probe.hpp"
#include "base/manual_executor.hpp"
#include "core/json/json.hpp"
#include "core/records/screen_media_frame.hpp"
#include "testing/host_program.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/virtual_display.hpp"

namespace orvia::testing {
namespace {

// The option is read exactly as written and not limited to a usable rate: 0 and -5 come back
// unchanged. Text that is not wholly a signed 64-bit integer gives 120, as does a missing value.
// The two 64-bit rows sit on either side of the border: -9223372036854775808 still fits,
// 9223372036854775808 is one too large.
TEST(CaptureFrameRateOptionTest, FirstOccurrenceAnywhereStrictIntegerElse120) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::int64_t expected;
    };
    const Row rows[] = {
        {"Missing", {"OrviaMac", "--capture-check"}, 120},
        {"AfterTheSwitch", {"OrviaMac", "--capture-check", "--capture-fps", "30"}, 30},
        {"BeforeTheSwitch", {"OrviaMac", "--capture-fps", "0", "--capture-check"}, 0},
        {"FirstOccurrenceWins", {"OrviaMac", "--capture-fps", "24", "--capture-fps", "50"}, 24},
        {"Signs", {"OrviaMac", "--capture-fps", "+45"}, 45},
        {"Negative", {"OrviaMac", "--capture-fps", "-5"}, -5},
        {"Lowest64Bit", {"OrviaMac", "--capture-fps", "-9223372036854775808"}, INT64_MIN},
        {"LastArgument", {"OrviaMac", "--capture-check", "--capture-fps"}, 120},
        {"Letters", {"OrviaMac", "--capture-fps", "abc"}, 120},
        {"Fraction", {"OrviaMac", "--capture-fps", "12.5"}, 120},
        {"EqualsForm", {"OrviaMac", "--capture-fps=30"}, 120},
        {"SignAlone", {"OrviaMac", "--capture-fps", "-"}, 120},
        {"Beyond64Bit", {"OrviaMac", "--capture-fps", "9223372036854775808"}, 120},
        {"Spaces", {"OrviaMac", "--capture-fps", " 30"}, 120},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(captureFrameRateOption(row.arguments), row.expected);
    }
}

// Only the time differs between these frames; the payload is always ten bytes. The tests below
// take the body size of one such frame as the size of the others.
WireMessage frameAt(std::uint64_t nanoseconds) {
    return WireMessage(MessageKind::videoFrame, MediaFrame{1, 0, nanoseconds, true, Bytes(10, 1)}.encode());
}

// Feeds a probe by hand and reads the report it writes to `line`. The members depend on each other
// in the order they are declared: the executor needs the clocks, and creating the probe needs the
// executor, the engine and the stream.
class ProbeReportTest : public ::testing::Test {
protected:
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    std::shared_ptr<CallJournal> journal = std::make_shared<CallJournal>();
    std::shared_ptr<FakeCaptureEngine> engine = std::make_shared<FakeCaptureEngine>(CaptureSinks{}, journal);
    std::ostringstream line;
    // The fake is made first, so that a test can script it; it takes the probe's sinks here.
    std::shared_ptr<LiveCaptureProbe> probe = LiveCaptureProbe::create(
        main,
        [this](CaptureSinks sinks) {
            engine->onMessage = std::move(sinks.onMessage);
            engine->onEnd = std::move(sinks.onEnd);
            return engine;
        },
        line);
};

TEST_F(ProbeReportTest, TheRateCountsTheFramesAfterTheFirstOverTheirSpan) {
    // 181 frames have 180 gaps of 16,666,667 ns, about 3 s, and 180 / 3 is 60. Dividing all 181
    // frames by the span would give 60.33. The start at 5 s shows that only the span matters and
    // not the times themselves.
    for (int i = 0; i <= 180; ++i) probe->record(frameAt(5'000'000'000ULL + static_cast<std::uint64_t>(i) * 16'666'667));
    EXPECT_NEAR(probe->encodedFPS(), 60.0, 0.001);
}

TEST_F(ProbeReportTest, ASpanOfZeroOrLessGivesNoRate) {
    probe->record(frameAt(2'000'000'000));
    EXPECT_EQ(probe->encodedFPS(), 0);  // one frame
    probe->record(frameAt(1'000'000'000));  // a later frame with an earlier time
    EXPECT_EQ(probe->encodedFPS(), 0);
    // Three bytes are too few for a frame. The message still adds one to the frames and three to
    // the bytes, hence the 3 and the "+ 3" below.
    probe->record(WireMessage(MessageKind::videoFrame, Bytes{1, 2, 3}));  // counted, no time
    // A rate of zero does not fail the report when frames have arrived and no failure was
    // recorded.
    EXPECT_TRUE(probe->printReport());
    const auto value = json::parse(line.str());
    EXPECT_EQ(value["encodedFrames"], 3);
    EXPECT_EQ(value["encodedBytes"], 2 * frameAt(0).body.size() + 3);
}

// The size and the target rate in the line come from the format message, whose own bytes are not
// part of encodedBytes. One frame did arrive, so it is the recorded failure alone that turns
// "passed" to false.
TEST_F(ProbeReportTest, TheLineHasSortedKeysAndTheEngineFailureFailsIt) {
    probe->record(WireMessage::make(MessageKind::videoFormat,
                                    VideoFormat{3024, 1964, 1, {Bytes{1}, Bytes{2}}, 60, VideoCodec::h264,
                                                std::string("display:1"), std::nullopt}));
    probe->record(frameAt(1));
    probe->recordFailure("The display went away.");
    EXPECT_FALSE(probe->printReport());
    // Compared as text, because parsing would hide the order of the keys and the closing newline.
    EXPECT_EQ(line.str(),
              "{\"dimensions\":\"3024\u00d71964\",\"encodedBytes\":" + std::to_string(frameAt(1).body.size()) +
                  ",\"encodedFPS\":0.0,\"encodedFrames\":1,\"error\":\"The display went away.\","
                  "\"lowLatencyEncoding\":false,\"passed\":false,\"savedScreenImages\":false,\"targetFPS\":60}\n");
}

// The clock is not advanced, so the report must come without the three seconds of capture. An
// engine that did not start must not be stopped either.
TEST_F(ProbeReportTest, AStartThatFailsIsReportedAtOnceWithoutAStop) {
    engine->startError = "No display is available.";
    ExecutorScope scope(main);
    auto run = probe->run(120);
    main.runUntilIdle();
    ASSERT_TRUE(run.done());
    EXPECT_FALSE(run.takeResult());
    EXPECT_EQ(engine->stops, 0);
    const auto value = json::parse(line.str());
    EXPECT_EQ(value["error"], "No display is available.");
    // 120 was asked for and no format message arrived, so the 60 is the request after its upper
    // limit.
    EXPECT_EQ(value["targetFPS"], 60);
    EXPECT_EQ(value["encodedFrames"], 0);
}

// The run is still going after 2.9 s and over after 3.1 s, with exactly one stop.
TEST_F(ProbeReportTest, FramesOfThreeSecondsThenAStop) {
    ExecutorScope scope(main);
    auto run = probe->run(30);
    main.runUntilIdle();
    engine->onMessage(frameAt(1'000'000'000));  // from the engine's queue: hops to main
    engine->onMessage(frameAt(1'500'000'000));
    main.advance(2.9);
    EXPECT_FALSE(run.done());
    EXPECT_EQ(engine->stops, 0);
    main.advance(0.2);
    ASSERT_TRUE(run.done());
    EXPECT_TRUE(run.takeResult());
    EXPECT_EQ(engine->stops, 1);
    const auto value = json::parse(line.str());
    EXPECT_EQ(value["encodedFrames"], 2);
    // The rate follows the times in the frames and not the executor's clock: one frame after the
    // first, 0.5 s later, gives 1 / 0.5 = 2.
    EXPECT_EQ(value["encodedFPS"], 2.0);
}

// Runs the program itself with its capture switch on a private X display. The settings lie in a
// temporary folder that SetUp() fills before the program starts.
class CaptureCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so the tests can use display_
        // without checking it for null.
        if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb missing";
        std::filesystem::create_directories(home_ / "config/orvia");
        // check() points XDG_CONFIG_HOME at this folder, so the program finds screen recording
        // already granted there.
        std::ofstream(home_ / "config/orvia/permissions.json") << R"({"screenRecording": true})";
        display_ = std::make_unique<VirtualDisplay>(1280, 720);
    }

    ProgramResult check(std::vector<std::string> options, bool withDisplay = true) {
        // env first removes the inherited DISPLAY and then sets the variables that follow. Without
        // the private display's name the program therefore has no display at all, not the one of
        // the desktop.
        std::vector<std::string> argv{"env", "-u", "DISPLAY", "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                      "XDG_DATA_HOME=" + (home_ / "data").string()};
        if (withDisplay) argv.push_back("DISPLAY=" + display_->name());
        argv.push_back(orviaMacProgram().string());
        argv.push_back("--capture-check");
        argv.insert(argv.end(), options.begin(), options.end());
        return runProgram(argv, 60);
    }

    testing::TemporaryFolder homeFolder_{"orvia-capture-check"};
    // Initialised from the folder above, which must stay declared first.
    std::filesystem::path home_ = homeFolder_.path();
    std::unique_ptr<VirtualDisplay> display_;
};

TEST_F(CaptureCheckTest, PassesOnTheDisplayWithOneSortedLine) {
    const auto result = check({});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Needed for the next check: on empty output find() gives npos and size() - 1 wraps round to
    // the same value, so the comparison would hold.
    ASSERT_FALSE(result.output.empty());
    // The first newline is also the last character, so the output is exactly one line.
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1);
    EXPECT_TRUE(result.output.starts_with("{\"dimensions\":\"1280\u00d7720\",")) << result.output;
    const auto value = json::parse(result.output);
    EXPECT_EQ(value["passed"], true);
    EXPECT_EQ(value["targetFPS"], 60);
    // How many frames arrive depends on the speed of the machine, so only one is required.
    EXPECT_GE(value["encodedFrames"].get<int>(), 1);
    EXPECT_EQ(value["savedScreenImages"], false);
    EXPECT_NE(result.output.find(",\"targetFPS\":60}"), std::string::npos);
}

// Here the option passes through the whole program, which limits the rate to between 1 and 60: 120
// becomes 60, 30 stays, and 0 becomes 1.
TEST_F(CaptureCheckTest, TheFrameRateOptionSettlesTheTarget) {
    struct Row {
        const char* value;
        int expected;
    };
    for (const auto& row : {Row{"120", 60}, Row{"30", 30}, Row{"0", 1}}) {
        SCOPED_TRACE(row.value);
        const auto value = json::parse(check({"--capture-fps", row.value}).output);
        EXPECT_EQ(value["targetFPS"], row.expected);
    }
}

// The failure still has to print a complete JSON report; the dimensions are empty because nothing
// was captured.
TEST_F(CaptureCheckTest, WithoutADisplayItFailsWithAnError) {
    const auto result = check({}, false);
    EXPECT_EQ(result.exitCode, 1);
    const auto value = json::parse(result.output);
    EXPECT_EQ(value["passed"], false);
    EXPECT_EQ(value["error"], "The X display is not reachable.");
    EXPECT_EQ(value["dimensions"], "");
}

}  // namespace
}  // namespace orvia::testing
