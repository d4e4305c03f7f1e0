// `OrviaMac --audio-check` as a process, against a private PulseAudio and a
// private PipeWire.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/host_program.hpp"
#include "testing/child_process.hpp"
#include "testing/private_audio_server.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {
namespace {

// Runs the whole program against an audio server of the kind given by the parameter, started
// afresh for each test, and judges it by exit code, printed text and the server's state
// afterwards.
class AudioCheckProgramTest : public ::testing::TestWithParam<AudioServerKind> {
protected:
    void SetUp() override {
        ORVIA_REQUIRE_AUDIO_SERVER(GetParam(), "paplay");
        server_ = PrivateAudioServer::start(GetParam());
    }
    void TearDown() override { server_.reset(); }

    ProgramResult run(std::vector<std::string> arguments) {
        // Taking DISPLAY out keeps the run independent of the desktop session that the tests may
        // have been started from.
        std::vector<std::string> argv{"env", "-u", "DISPLAY", orviaMacProgram().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto environment = server_->environment();
        // Settings and data go to the temporary folder, so a run neither reads nor changes those
        // of the user.
        environment.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
        environment.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
        return runProgram(argv, 60, environment);
    }

    // Must stay above home_, which is initialised from its path.
    testing::TemporaryFolder homeFolder_{"orvia-audio-check-test"};
    std::filesystem::path home_ = homeFolder_.path();
    std::unique_ptr<PrivateAudioServer> server_;
};

TEST_P(AudioCheckProgramTest, HearsItsProbeWhileTheOutputIsSilencedAndPutsItBack) {
    // Compared with the same query after the run, so the test holds whichever mute state the
    // server starts with.
    const auto before = server_->pactl({"get-sink-mute", "speakers"});
    const auto result = run({"--audio-check"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output,
              "Mac output silenced without HUD: true\n"
              "PASS: real system audio capture, canonical stereo PCM, bounded nonzero packets\n"
              "Mac output state restored: true\n");
    EXPECT_EQ(server_->pactl({"get-sink-mute", "speakers"}), before);
}

TEST_P(AudioCheckProgramTest, AnAppThatDoesNotRunFails) {
    const auto result = run({"--audio-check", "--audio-check-bundle", "org.example.none"});
    EXPECT_EQ(result.exitCode, 1);
    // The output has no line about silencing: the check gives up on the unknown app before that,
    // yet still reports the restored state.
    EXPECT_EQ(result.output,
              "FAIL: The selected audio probe app is not running.\n"
              "Mac output state restored: true\n");
}

ORVIA_ON_EACH_AUDIO_SERVER(AudioCheckProgramTest);

}  // namespace
}  // namespace orvia::testing
