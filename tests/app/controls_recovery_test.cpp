// An output left silenced by a host that was killed is put back by the next
// start of the program.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/manual_executor.hpp"
#include "platform/posix/json_user_defaults.hpp"
#include "platform/pulse/pulse_audio_hardware.hpp"
#include "services/utilities/system_utilities.hpp"
#include "testing/host_program.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/private_audio_server.hpp"

namespace orvia::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In a child process: the Controls services silence the default output as
// for the phone, then the child waits to be killed. Never returns.
[[noreturn]] void silenceAndWait(const std::string& server, const fs::path& defaultsFile, int ready) {
    try {
        VirtualClocks clocks;
        ManualExecutor main(clocks);
        UtilityServices services;
        services.main = &main;
        services.background = &main;
        services.audio = std::make_shared<PulseAudioHardware>(PulseConnection::connect(server, "Orvia crash test"));
        services.defaults = std::make_shared<JsonUserDefaults>(defaultsFile);
        services.files = std::make_unique<FakeHostFileOffers>();
        services.playback = std::make_unique<FakeMediaPlayback>(std::make_shared<CallJournal>());
        SystemUtilities utilities(std::move(services), true);
        utilities.startPhoneAudioRoute();
        [[maybe_unused]] auto written = ::write(ready, "1", 1);
    } catch (...) {
        ::_exit(2);
    }
    for (;;) ::pause();
}

class ControlsRecoveryTest : public ::testing::TestWithParam<AudioServerKind> {};

TEST_P(ControlsRecoveryTest, AKilledHostsSilencedOutputIsPutBackAtTheNextStart) {
    ORVIA_REQUIRE_AUDIO_SERVER(GetParam());
    ASSERT_TRUE(fs::exists(orviaMacProgram())) << orviaMacProgram();
    char pattern[] = "/tmp/orvia-recovery-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    const auto defaultsFile = home / "config" / "orvia" / "dev.lantrevo.orvia.mac.json";
    const auto server = PrivateAudioServer::start(GetParam());
    auto& pulse = *server;
    pulse.pactl({"set-sink-volume", "speakers", "42%"});
    const auto raw = pulse.pactl({"get-sink-volume", "speakers"});

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Forked while this process has no thread but its own.
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        ::close(pipeFds[0]);
        silenceAndWait(pulse.server(), defaultsFile, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    pollfd ready{pipeFds[0], POLLIN, 0};
    const bool silenced = ::poll(&ready, 1, 20'000) == 1;
    ::close(pipeFds[0]);
    ::kill(host, SIGKILL);
    int status = 0;
    ::waitpid(host, &status, 0);
    ASSERT_TRUE(silenced);
    EXPECT_NE(pulse.pactl({"get-sink-volume", "speakers"}).find(" 0%"), std::string::npos);
    ASSERT_NE(contents(defaultsFile).find("OrviaPhoneAudioRoute"), std::string::npos);

    auto environment = pulse.environment();
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    environment.push_back("DISPLAY=");
    ChildProcess program({orviaMacProgram().string()}, environment);
    EXPECT_TRUE(waitUntil([&] { return pulse.pactl({"get-sink-volume", "speakers"}) == raw; }, 20))
        << pulse.pactl({"get-sink-volume", "speakers"});
    EXPECT_TRUE(waitUntil([&] { return contents(defaultsFile).find("OrviaPhoneAudioRoute") == std::string::npos; },
                          10));
    program.stop();
    fs::remove_all(home);
}

ORVIA_ON_EACH_AUDIO_SERVER(ControlsRecoveryTest);

}  // namespace
}  // namespace orvia::testing
