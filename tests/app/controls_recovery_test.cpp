// What a host that was killed left changed is put back by the next start of
// the program: the silenced output and the input its microphone replaced.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/manual_executor.hpp"
#include "base/unique_fd.hpp"
#include "platform/posix/json_user_defaults.hpp"
#include "platform/pulse/microphone_plugin_host.hpp"
#include "platform/pulse/pulse_audio_hardware.hpp"
#include "platform/pulse/pulse_microphone_audio_system.hpp"
#include "services/microphone/core_audio_microphone_device.hpp"
#include "services/utilities/system_utilities.hpp"
#include "testing/host_program.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/private_audio_server.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A killed host: `work` runs in a child process, which then tells the test
// and waits to be killed. False when the child did not get that far.
template <class Work>
bool runAndKill(Work work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    // Forked while this process has no thread but its own.
    const pid_t host = ::fork();
    if (host < 0) return false;
    if (host == 0) {
        readEnd.reset();
        try {
            work();
            [[maybe_unused]] auto written = ::write(writeEnd.get(), "1", 1);
        } catch (...) {
            ::_exit(2);
        }
        for (;;) ::pause();
    }
    writeEnd.reset();
    pollfd ready{readEnd.get(), POLLIN, 0};
    char told = 0;
    // A child that failed closes the pipe without a word.
    const bool done = ::poll(&ready, 1, 20'000) == 1 && ::read(readEnd.get(), &told, 1) == 1;
    readEnd.reset();
    ::kill(host, SIGKILL);
    int status = 0;
    ::waitpid(host, &status, 0);
    return done;
}

class ControlsRecoveryTest : public ::testing::TestWithParam<AudioServerKind> {
protected:
    void SetUp() override {
        ORVIA_REQUIRE_AUDIO_SERVER(GetParam());
        ASSERT_TRUE(fs::exists(orviaMacProgram())) << orviaMacProgram();
        pulse_ = PrivateAudioServer::start(GetParam());
    }
    void TearDown() override { pulse_.reset(); }

    fs::path defaultsFile() const { return home_ / "config" / "orvia" / "dev.lantrevo.orvia.mac.json"; }

    // The program, started as the user would start it after the crash.
    std::unique_ptr<ChildProcess> startProgram() const {
        auto environment = pulse_->environment();
        // The program's own settings, not the server's.
        std::erase_if(environment, [](const std::string& entry) {
            return entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_DATA_HOME=");
        });
        environment.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
        environment.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
        environment.push_back("DISPLAY=");
        return std::make_unique<ChildProcess>(std::vector<std::string>{orviaMacProgram().string()}, environment);
    }

    testing::TemporaryFolder homeFolder_{"orvia-recovery"};
    fs::path home_ = homeFolder_.path();
    std::unique_ptr<PrivateAudioServer> pulse_;
};

ORVIA_ON_EACH_AUDIO_SERVER(ControlsRecoveryTest);

TEST_P(ControlsRecoveryTest, AKilledHostsSilencedOutputIsPutBackExactlyAtTheNextStart) {
    // Each channel as it was, and a level above full.
    for (const auto& volumes : {std::vector<std::string>{"50%", "30%"}, std::vector<std::string>{"130%"}}) {
        SCOPED_TRACE(volumes.front());
        const auto raw = pulse_->setSinkVolumes("speakers", volumes);

        // The Controls services silence the default output as for the phone.
        const auto server = pulse_->server();
        const auto file = defaultsFile();
        ASSERT_TRUE(runAndKill([&] {
            VirtualClocks clocks;
            ManualExecutor main(clocks);
            UtilityServices services;
            services.main = &main;
            services.background = &main;
            services.audioQueue = &main;
            services.audio = std::make_shared<PulseAudioHardware>(PulseConnection::connect(server, "Orvia crash test"));
            services.defaults = std::make_shared<JsonUserDefaults>(file);
            services.files = std::make_unique<FakeHostFileOffers>();
            services.playback = std::make_unique<FakeMediaPlayback>(std::make_shared<CallJournal>());
            SystemUtilities utilities(std::move(services), true);
            utilities.route()->startPhoneAudioRoute();
        }));
        EXPECT_NE(pulse_->pactl({"get-sink-volume", "speakers"}).find(" 0%"), std::string::npos);
        ASSERT_NE(contents(defaultsFile()).find("OrviaPhoneAudioRoute"), std::string::npos);

        auto program = startProgram();
        EXPECT_TRUE(waitUntil([&] { return pulse_->pactl({"get-sink-volume", "speakers"}) == raw; }, 20))
            << pulse_->pactl({"get-sink-volume", "speakers"}) << " instead of " << raw << " with "
            << contents(defaultsFile());
        EXPECT_TRUE(waitUntil(
            [&] { return contents(defaultsFile()).find("OrviaPhoneAudioRoute") == std::string::npos; }, 10));
        program->stop();
    }
}

TEST_P(ControlsRecoveryTest, TheInputAKilledHostsMicrophoneReplacedIsGivenBackAtTheNextStart) {
    const auto driver = orviaMacProgram().parent_path().parent_path() / "lib" / "orvia" / "OrviaMicrophone.driver";
    ASSERT_TRUE(fs::exists(driver)) << driver;
    ASSERT_EQ(pulse_->pactl({"get-default-source"}), "microphone\n");
    const auto server = pulse_->server();
    const auto file = defaultsFile();
    const auto storage = home_ / "config" / "orvia" / "microphone-plugin.json";
    ASSERT_TRUE(runAndKill([&] {
        auto connection = PulseConnection::connect(server, "Orvia crash test");
        auto system = std::make_shared<PulseMicrophoneAudioSystem>(connection,
                                                                   MicrophonePlugInHost::load(driver, storage));
        CoreAudioMicrophoneDevice device(system, std::make_shared<JsonUserDefaults>(file));
        device.activate();
    }));
    // The server may drop the killed run's devices, but it keeps the virtual
    // input as the chosen default: it is the default again as soon as the
    // next run brings the device back.
    ASSERT_NE(contents(defaultsFile()).find(CoreAudioMicrophoneDevice::replacedInputKey), std::string::npos);

    auto program = startProgram();
    EXPECT_TRUE(waitUntil([&] { return pulse_->pactl({"get-default-source"}) == "microphone\n"; }, 20))
        << pulse_->pactl({"get-default-source"});
    EXPECT_TRUE(waitUntil(
        [&] { return contents(defaultsFile()).find(CoreAudioMicrophoneDevice::replacedInputKey) == std::string::npos; },
        10));
    program->stop();
}

}  // namespace
}  // namespace orvia::testing
