/*
 * Plays sine tones into a private sound server and judges what the capture delivers by its
 * frequency and level. A test starts players with play, waits with playing until the server lists
 * them, and collects sound with record. The samples arrive on a serial queue and go into a vector
 * that the test's thread polls, so both sides take the same lock. The tests run on each kind of
 * server named by the macro at the end.
 */
#include "platform/pulse/pulse_audio_capture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/serial_queue.hpp"
#include "testing/child_process.hpp"
#include "testing/private_audio_server.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/tone_analysis.hpp"

namespace orvia {
namespace {

using testing::ChildProcess;
using testing::PrivateAudioServer;
using testing::waitUntil;

class PulseAudioCaptureTest : public ::testing::TestWithParam<testing::AudioServerKind> {
protected:
    void SetUp() override {
        ORVIA_REQUIRE_AUDIO_SERVER(GetParam(), "paplay", "sox");
        server_ = PrivateAudioServer::start(GetParam());
        connection_ = PulseConnection::connect(server_->server(), "Orvia tests");
        // No running applications are reported, so the tests choose what to hear by process ID
        // alone.
        capture_ = std::make_unique<PulseAudioCapture>(connection_, [] { return std::vector<RunningApplication>{}; });
    }
    void TearDown() override {
        // The players go while the server they play to is still there.
        players_.clear();
    }

    // Plays a sine tone of `frequency` at half scale for 20 s.
    ChildProcess& play(int frequency) {
        const auto file = folder_ / ("tone-" + std::to_string(frequency) + ".wav");
        if (!std::filesystem::exists(file)) {
            // Rate and channels are those record expects of the capture. The tone peaks at 0.5,
            // which gives a level of 0.5 / √2, about 0.354.
            const auto made = testing::runProgram({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file.string(),
                                                   "synth", "20", "sine", std::to_string(frequency), "vol", "0.5"},
                                                  30);
            EXPECT_EQ(made.exitCode, 0);
        }
        players_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"paplay", file.string()},
                                                          server_->environment()));
        // The reference stays valid when later players make the vector grow, since the vector
        // holds pointers.
        return *players_.back();
    }

    // Captures `target` until half a second of sound has arrived, running
    // `started` once the capture runs.
    std::vector<float> record(const AudioCaptureTarget& target, const std::function<void()>& started = {}) {
        std::mutex lock;
        std::vector<float> samples;
        SerialQueue queue("Orvia.audioCapture");
        auto stream = capture_->startCapture(target, AudioCaptureOutput{&queue,
                                                                        [&](AudioBuffer buffer) {
                                                                            EXPECT_EQ(buffer.sampleRate, 48'000);
                                                                            EXPECT_EQ(buffer.channels, 2);
                                                                            std::lock_guard guard(lock);
                                                                            samples.insert(samples.end(),
                                                                                           buffer.samples.begin(),
                                                                                           buffer.samples.end());
                                                                        },
                                                                        [](const std::string&) {}});
        // Only now, with the capture running, so that a player begun here is a newcomer to it.
        if (started) started();
        EXPECT_TRUE(waitUntil(
            [&] {
                std::lock_guard guard(lock);
                // 24 000 frames at 48 kHz are half a second. The vector itself holds two values
                // per frame.
                return testing::measureTone(samples).frames >= 24'000;
            },
            20));
        stream->stop();
        // The empty block waits for the buffers queued before it. The callback refers to locals of
        // this function and must not run after it returns.
        queue.sync([] {});
        std::lock_guard guard(lock);
        return samples;
    }

    bool playing(int count) {
        // A list that cannot be read counts as empty, so the wait goes on. More players than asked
        // for are fine.
        return waitUntil([&] { return capture_->outputProcesses().value_or(std::vector<OutputProcess>{}).size() >= static_cast<std::size_t>(count); }, 20);
    }

    // Destruction runs from the bottom up: the capture goes before its connection, and that before
    // the server. For the same reason of order, folder_ has to follow temporary_, which it is read
    // from.
    std::unique_ptr<PrivateAudioServer> server_;
    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseAudioCapture> capture_;
    testing::TemporaryFolder temporary_{"orvia-capture"};
    const std::filesystem::path folder_ = temporary_.path();
    std::vector<std::unique_ptr<ChildProcess>> players_;
};

TEST_P(PulseAudioCaptureTest, HearsEverythingWhileTheOutputIsMutedAtVolumeZero) {
    // Both are set before anything plays. A capture taken behind the volume control would hear
    // silence and fail on the level below.
    server_->pactl({"set-sink-mute", "speakers", "1"});
    server_->pactl({"set-sink-volume", "speakers", "0"});
    auto& player = play(440);
    ASSERT_TRUE(playing(1));
    const auto processes = *capture_->outputProcesses();
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].processID, player.pid());
    EXPECT_TRUE(processes[0].pids.contains(::getpid()));  // the test started it

    const auto tone = testing::measureTone(record(AudioCaptureTarget{}));
    EXPECT_NEAR(tone.frequency, 440, 10);
    EXPECT_NEAR(tone.level, 0.5 / std::sqrt(2.0), 0.05);
}

TEST_P(PulseAudioCaptureTest, OneApplicationCarriesOnlyItsOwnTone) {
    auto& low = play(440);
    auto& high = play(880);
    ASSERT_TRUE(playing(2));
    const auto lowTone = testing::measureTone(record(AudioCaptureTarget{std::set<std::int32_t>{low.pid()}}));
    EXPECT_NEAR(lowTone.frequency, 440, 10);
    // The level tells one tone from a mix: both together would measure about 0.5, well outside the
    // tolerance.
    EXPECT_NEAR(lowTone.level, 0.5 / std::sqrt(2.0), 0.05);
    const auto highTone = testing::measureTone(record(AudioCaptureTarget{std::set<std::int32_t>{high.pid()}}));
    EXPECT_NEAR(highTone.frequency, 880, 15);
}

TEST_P(PulseAudioCaptureTest, PicksUpPlayersThatStartLater) {
    // Nothing plays when the capture starts, so its set of sources cannot be fixed at that moment.
    const auto samples = record(AudioCaptureTarget{}, [&] { play(440); });
    EXPECT_NEAR(testing::measureTone(samples).frequency, 440, 10);
}

ORVIA_ON_EACH_AUDIO_SERVER(PulseAudioCaptureTest);

}  // namespace
}  // namespace orvia
