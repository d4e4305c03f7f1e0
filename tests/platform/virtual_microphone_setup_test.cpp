// The microphone's setup state as the program has it, on a private
// PulseAudio and a private PipeWire: nothing installed, installed but not
// loaded, and the plug-in of the build tree loaded into the host's
// audio-server layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pulse/virtual_microphone.hpp"
#include "services/microphone/microphone_setup.hpp"
#include "testing/private_audio_server.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {
namespace {

class VirtualMicrophoneSetupTest : public ::testing::TestWithParam<AudioServerKind> {
protected:
    void SetUp() override {
        ORVIA_REQUIRE_AUDIO_SERVER(GetParam());
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        pulse = PrivateAudioServer::start(GetParam());
        connection = PulseConnection::connect(pulse->server(), "Orvia test");
    }
    void TearDown() override {
        connection.reset();
        pulse.reset();
        unsetenv("XDG_CONFIG_HOME");
    }

    testing::TemporaryFolder temporary_{"orvia-install"};
    const std::filesystem::path folder = temporary_.path();
    std::unique_ptr<PrivateAudioServer> pulse;
    std::shared_ptr<PulseConnection> connection;
};

TEST_P(VirtualMicrophoneSetupTest, StatesFromAnInstallFolder) {
    const auto driver = folder / "OrviaMicrophone.driver";
    {
        const auto microphone = makeVirtualMicrophone(connection, driver);
        EXPECT_EQ(microphone.setupState(), MicrophoneSetupState::notInstalled);
        EXPECT_FALSE(microphone.device->isAvailable());
        EXPECT_FALSE(microphone.installer()->hasPackage());
    }
    // The manifest alone: installed, but no plug-in the host could load.
    std::filesystem::create_directories(driver / "Contents");
    std::filesystem::copy_file(std::filesystem::path(ORVIA_DRIVER_BUILD_DIR) / "Contents" / "manifest.json",
                               driver / "Contents" / "manifest.json");
    {
        const auto microphone = makeVirtualMicrophone(connection, driver);
        EXPECT_EQ(microphone.setupState(), MicrophoneSetupState::restartNeeded);
        EXPECT_TRUE(microphone.installer()->hasPackage());
        EXPECT_TRUE(microphone.installer()->open());
    }
    // The built plug-in, loaded: its device answers.
    {
        const auto microphone = makeVirtualMicrophone(connection, ORVIA_DRIVER_BUILD_DIR);
        EXPECT_EQ(microphone.setupState(), MicrophoneSetupState::ready);
        EXPECT_TRUE(microphone.device->isAvailable());
        EXPECT_NE(pulse->pactl({"list", "short", "sources"}).find("dev.lantrevo.orvia.microphone.input"),
                  std::string::npos);
    }
    // The host's layer takes its devices away with it.
    EXPECT_EQ(pulse->pactl({"list", "short", "sources"}).find("dev.lantrevo.orvia.microphone.input"),
              std::string::npos);
}

// What desktop sound settings read (the pulse server's lists of sinks and
// sources) while the virtual microphone exists, switched off and on: no
// output of the host's that a user could pick and so send the computer's
// sound into the microphone, and one input of the host's besides monitors,
// the microphone itself.
TEST_P(VirtualMicrophoneSetupTest, DesktopSettingsListOnlyTheMicrophoneItself) {
    const auto microphone = makeVirtualMicrophone(connection, ORVIA_DRIVER_BUILD_DIR);
    ASSERT_EQ(microphone.setupState(), MicrophoneSetupState::ready);
    const auto hostDevices = [&](const char* kind) {
        const auto listing = pulse->pactl({"list", kind});
        std::vector<std::string> found;
        for (std::size_t at = listing.find("\tName: "); at != std::string::npos;
             at = listing.find("\tName: ", at + 1)) {
            const auto begin = at + 7;
            const auto name = listing.substr(begin, listing.find('\n', begin) - begin);
            const auto next = listing.find("\tName: ", begin);
            const auto block = listing.substr(at, next == std::string::npos ? std::string::npos : next - at);
            const bool monitor = block.find("Monitor of Sink: n/a") == std::string::npos;
            const bool host = name.find("orvia") != std::string::npos || block.find("Orvia") != std::string::npos;
            if (host && !monitor) found.push_back(name);
            if (host && monitor) found.push_back("monitor " + name);
        }
        return found;
    };
    const std::vector<std::string> microphoneOnly{"dev.lantrevo.orvia.microphone.input"};
    EXPECT_EQ(hostDevices("sinks"), std::vector<std::string>{});
    EXPECT_EQ(hostDevices("sources"), microphoneOnly);
    EXPECT_NE(pulse->pactl({"list", "sources"}).find("Description: Orvia iPhone Microphone\n"), std::string::npos);
    // Switched on, as while the phone's microphone plays through it.
    ASSERT_NO_THROW(microphone.device->activate());
    EXPECT_EQ(hostDevices("sinks"), std::vector<std::string>{});
    EXPECT_EQ(hostDevices("sources"), microphoneOnly);
    microphone.device->deactivate(true);
}

ORVIA_ON_EACH_AUDIO_SERVER(VirtualMicrophoneSetupTest);

}  // namespace
}  // namespace orvia::testing
