// The virtual microphone that the program puts on the audio server leaves
// nothing behind: not after the program was killed, once the next run has
// started and quit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "testing/child_process.hpp"
#include "testing/host_program.hpp"
#include "testing/private_audio_server.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* virtualInput = "dev.lantrevo.orvia.microphone.input";

class VirtualMicrophoneCleanupTest : public ::testing::TestWithParam<AudioServerKind> {
protected:
    void SetUp() override {
        ORVIA_REQUIRE_AUDIO_SERVER(GetParam());
        ASSERT_TRUE(fs::exists(orviaMacProgram())) << orviaMacProgram();
        server_ = PrivateAudioServer::start(GetParam());
    }
    void TearDown() override { server_.reset(); }

    // The program with its log on the output that the test reads.
    std::unique_ptr<ChildProcess> startProgram() const {
        auto environment = server_->environment();
        environment.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
        environment.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
        environment.push_back("DISPLAY=");
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"sh", "-c", "exec \"$0\" 2>&1", orviaMacProgram().string()}, environment, true);
    }
    // The program logs its first status once it runs, and so quits in order
    // on SIGTERM from then on.
    static bool started(ChildProcess& program) {
        while (const auto line = program.readLine(20)) {
            if (line->find("Status: ") != std::string::npos) return true;
        }
        return false;
    }

    // Lines of a short listing that hold `text`.
    std::size_t listed(const char* kind, const std::string& text) const {
        std::istringstream lines(server_->pactl({"list", "short", kind}));
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) != std::string::npos) ++count;
        }
        return count;
    }
    std::size_t microphoneModules() const { return listed("modules", "dev.lantrevo.orvia.microphone."); }
    std::size_t virtualInputs() const { return listed("sources", std::string("\t") + virtualInput + "\t"); }
    // The folders of the microphone's FIFO in the program's runtime folder.
    std::size_t fifoFolders() const {
        std::size_t count = 0;
        for (const auto& variable : server_->environment()) {
            if (!variable.starts_with("XDG_RUNTIME_DIR=")) continue;
            for (const auto& entry : fs::directory_iterator(variable.substr(16))) {
                if (entry.path().filename().string().starts_with("orvia-microphone-feed-")) ++count;
            }
        }
        return count;
    }

    testing::TemporaryFolder homeFolder_{"orvia-microphone-cleanup"};
    fs::path home_ = homeFolder_.path();
    std::unique_ptr<PrivateAudioServer> server_;
};

TEST_P(VirtualMicrophoneCleanupTest, NoModuleIsLeftAfterAKilledRunARestartAndAQuit) {
    auto killed = startProgram();
    ASSERT_TRUE(waitUntil([&] { return virtualInputs() == 1; }, 20));
    ::kill(killed->pid(), SIGKILL);
    killed->stop();
    ASSERT_GT(microphoneModules(), 0u) << "the killed run left nothing to clean up";
    EXPECT_EQ(fifoFolders(), 1u);

    auto next = startProgram();
    // The next run makes the microphone anew, with its own modules only.
    EXPECT_TRUE(waitUntil([&] { return virtualInputs() == 1 && microphoneModules() == 1; }, 20))
        << server_->pactl({"list", "short", "modules"});
    ASSERT_TRUE(started(*next));
    const int status = next->stop();  // an orderly quit
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(microphoneModules(), 0u) << server_->pactl({"list", "short", "modules"});
    EXPECT_EQ(virtualInputs(), 0u);
    EXPECT_EQ(fifoFolders(), 0u);
}

ORVIA_ON_EACH_AUDIO_SERVER(VirtualMicrophoneCleanupTest);

}  // namespace
}  // namespace orvia::testing
