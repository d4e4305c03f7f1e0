/*
 * Drives runAudioCheck() on fake services and a clock that moves only when a test advances it.
 * CheckRun holds the fakes, the printed text and the running task. A test first arranges the
 * fakes, then calls begin(), which runs the check until it has to wait, and finish(), which
 * delivers packets and advances the time until the check ends. lines() then gives the printed
 * report line by line.
 */
#include "app/audio_check.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "base/manual_executor.hpp"
#include "testing/fake_host_services.hpp"

namespace orvia::testing {
namespace {

// Every sample has the same value, and each frame has two of them: 960 frames make 1920 floats, or
// 7680 bytes. Zero frames make a packet with an empty body.
AudioPacket packet(float value, std::size_t frames = 960) {
    std::vector<float> samples(frames * 2, value);
    Bytes bytes(samples.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return AudioPacket(Uuid::random(), 1, std::move(bytes));
}

// One run of the check on fakes whose phone route mutes the output.
struct CheckRun {
    // The output starts audible and is muted only between the start and the end of the phone
    // route, which is what the check reports as silenced and restored. The callbacks hold this
    // object's address, so a CheckRun must not be copied or moved.
    CheckRun() {
        utilities.status.volume = 0.5;
        utilities.status.muted = false;
        utilities.onPhoneAudioRouteStarted = [this] { utilities.status.muted = true; };
        utilities.onPhoneAudioRouteEnded = [this] { utilities.status.muted = false; };
    }

    // Starts the check; the capture, once started, receives what `feed`
    // delivers at every poll.
    void begin(std::vector<std::string> arguments = {"OrviaMac", "--audio-check"}) {
        // The arguments are captured by value because the task outlives this call.
        task = spawn(main, [this, arguments] {
            return runAudioCheck(arguments, AudioCheckParts{audio, utilities, utilities, [this] {
                                                               ++played;
                                                               if (playError) throw OrviaError::invalid(*playError);
                                                           },
                                                           out});
        });
        main.runUntilIdle();
    }
    // Runs the check to its end, feeding `perPoll` packets every 0.1 s.
    bool finish(const std::function<void()>& perPoll = {}) {
        // At most 70 steps of 0.1 s, or 7 s: one second more than the check's own limit, so a
        // check that hangs fails the test instead of blocking it.
        for (int i = 0; i < 70 && !task.done(); ++i) {
            // The callback is empty while no capture has set it, and calling it then would throw.
            if (perPoll && audio.onPacket) perPoll();
            main.advance(0.1);
            main.runUntilIdle();
        }
        EXPECT_TRUE(task.done());
        return task.takeResult();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    // The order matters: the executor refers to the clocks, and the fakes share the journal. The
    // task comes after the fakes and the output stream, so it is destroyed before the things it
    // refers to.
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    std::shared_ptr<CallJournal> journal = std::make_shared<CallJournal>();
    FakeHostAudio audio{journal};
    FakeHostUtilities utilities{true, journal};
    std::ostringstream out;
    Task<bool> task;
    int played = 0;
    // When set, the probe sound fails with this text, after the attempt has been counted in
    // played.
    std::optional<std::string> playError;
};

class AudioCheckTest : public ::testing::Test, public CheckRun {};

TEST_F(AudioCheckTest, PassesAtTheFirstPollWithSixPacketsAndAnAudibleOne) {
    begin();
    ASSERT_TRUE(audio.onPacket);
    EXPECT_EQ(audio.sink, nullptr);
    EXPECT_EQ(audio.startedSource, std::nullopt);
    EXPECT_EQ(played, 1);
    for (int i = 0; i < 5; ++i) audio.onPacket(packet(0.5f));
    main.advance(0.1);
    main.runUntilIdle();
    EXPECT_FALSE(task.done());  // five are not enough
    // The sixth packet is silent, which shows that silent packets count towards the six and that
    // one audible packet among them is enough.
    audio.onPacket(packet(0));
    EXPECT_TRUE(finish());
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Mac output silenced without HUD: true",
                           "PASS: real system audio capture, canonical stereo PCM, bounded nonzero packets",
                           "Mac output state restored: true"}));
}

// One silent packet arrives at every step, far more than six in all, so it is the missing sound
// that fails the check and not the count. The loud packet has no samples and must not pass for an
// audible one.
TEST_F(AudioCheckTest, SilentOrInvalidPacketsFailAfterSixSeconds) {
    begin();
    const double started = main.clocks().continuous();
    EXPECT_FALSE(finish([&] {
        audio.onPacket(packet(0.000001f));
        audio.onPacket(packet(0.5f, 0));  // invalid: no samples
    }));
    // The tolerance leaves room for one poll step of 0.1 s more or less.
    EXPECT_NEAR(main.clocks().continuous() - started, 6.0, 0.15);
    EXPECT_EQ(lines().at(1), "FAIL: system audio capture did not produce nonzero samples");
    EXPECT_EQ(lines().back(), "Mac output state restored: true");
}

TEST_F(AudioCheckTest, FailuresBeforeThePollsPrintTheirText) {
    struct Case {
        std::vector<std::string> arguments;
        std::function<void(CheckRun&)> arrange;
        std::string line;
    } cases[] = {
        {{"OrviaMac", "--audio-check", "--audio-check-bundle", "org.none"}, [](CheckRun&) {},
         "FAIL: The selected audio probe app is not running."},
        {{"OrviaMac", "--audio-check"}, [](CheckRun& t) { t.audio.startError = "Capture refused."; },
         "FAIL: Capture refused."},
        {{"OrviaMac", "--audio-check"}, [](CheckRun& t) { t.utilities.phoneAudioRouteError = "No output."; },
         "FAIL: No output."},
        {{"OrviaMac", "--audio-check"}, [](CheckRun& t) { t.playError = "No such file or directory"; },
         "FAIL: No such file or directory"},
    };
    for (auto& c : cases) {
        // Each case gets a CheckRun of its own, so an arranged error cannot reach the next one.
        CheckRun t;
        c.arrange(t);
        t.begin(c.arguments);
        // The clock has not moved since the start, so the check must have failed before its first
        // wait.
        ASSERT_TRUE(t.task.done()) << c.line;
        EXPECT_FALSE(t.task.takeResult());
        const auto printed = t.lines();
        ASSERT_GE(printed.size(), 2u);
        // Counted from the end, because the cases fail at different steps and may have printed
        // other lines before.
        EXPECT_EQ(printed[printed.size() - 2], c.line);
        EXPECT_EQ(printed.back(), "Mac output state restored: true");
    }
}

// The app is named by its bundle identifier, but the capture must be started with the source's own
// id, "ID-1".
TEST_F(AudioCheckTest, ANamedRunningAppIsCapturedWithoutTheProbeSound) {
    audio.sources = {UtilityApp("ID-1", "Player", std::string("org.player"))};
    begin({"OrviaMac", "--audio-check", "--audio-check-bundle", "org.player"});
    EXPECT_EQ(audio.startedSource, "ID-1");
    EXPECT_EQ(played, 0);
    // The option as the last argument means all audio.
    CheckRun last;
    last.begin({"OrviaMac", "--audio-check", "--audio-check-bundle"});
    EXPECT_EQ(last.audio.startedSource, std::nullopt);
    EXPECT_EQ(last.played, 1);
}

}  // namespace
}  // namespace orvia::testing
