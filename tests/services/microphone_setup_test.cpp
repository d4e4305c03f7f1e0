// The microphone's setup state from a temporary install folder.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "services/microphone/microphone_setup.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

// Gives each test an install folder of its own. The driver folder inside it does not exist until a
// manifest is written.
struct SetupTest : ::testing::Test {
    // Must stay before folder, which is built from its path: members are initialised in the order
    // of their declaration.
    testing::TemporaryFolder temporary_{"orvia-setup"};
    std::filesystem::path folder = temporary_.path() / "OrviaMicrophone.driver";
    void writeManifest(const std::string& text) {
        std::filesystem::create_directories(folder / "Contents");
        // The stream is a temporary and closes at the end of the statement, so the whole text is
        // on disk before the state is asked. An earlier manifest is overwritten.
        std::ofstream(folder / "Contents" / "manifest.json") << text;
    }
    MicrophoneSetupState state(bool deviceFound) const {
        // A new setup for each call, so no reading kept from an earlier case can answer for this
        // one.
        return MicrophoneSetup([deviceFound] { return deviceFound; }, folder).detectSetupState();
    }
};

TEST_F(SetupTest, StatesFromTheDeviceAndTheManifest) {
    struct Case {
        const char* name;
        const char* manifest;  // null: no folder
        bool deviceFound;
        MicrophoneSetupState expected;
    };
    const char* good = R"({"CFBundleIdentifier": "dev.lantrevo.orvia.microphone", "CFBundleVersion": "1"})";
    // A device that is found means ready, whatever the folder holds. Without it the manifest
    // decides, and it must be a JSON object with the right identifier and the version as the text
    // "1"; the number 1 does not count.
    const Case cases[] = {
        {"nothing installed", nullptr, false, MicrophoneSetupState::notInstalled},
        {"installed, not loaded", good, false, MicrophoneSetupState::restartNeeded},
        {"loaded", good, true, MicrophoneSetupState::ready},
        {"loaded without files", nullptr, true, MicrophoneSetupState::ready},
        {"version 2", R"({"CFBundleIdentifier": "dev.lantrevo.orvia.microphone", "CFBundleVersion": "2"})", false,
         MicrophoneSetupState::notInstalled},
        {"version as a number", R"({"CFBundleIdentifier": "dev.lantrevo.orvia.microphone", "CFBundleVersion": 1})",
         false, MicrophoneSetupState::notInstalled},
        {"another identifier", R"({"CFBundleIdentifier": "dev.example", "CFBundleVersion": "1"})", false,
         MicrophoneSetupState::notInstalled},
        {"not JSON", "CFBundleVersion=1", false, MicrophoneSetupState::notInstalled},
        {"an array", "[1]", false, MicrophoneSetupState::notInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before wrote; the cases with a null manifest need the folder to be
        // absent.
        std::filesystem::remove_all(folder);
        if (c.manifest) writeManifest(c.manifest);
        EXPECT_EQ(state(c.deviceFound), c.expected);
    }
}

TEST_F(SetupTest, OneSetupAskedAgainFollowsTheManifest) {
    // The clock a minute ahead of the files: each reading of the manifest is kept.
    VirtualClocks clocks(Date{SystemClocks::shared().now().sinceReferenceDate + 60});
    const MicrophoneSetup setup([] { return false; }, folder, clocks);
    const char* good = R"({"CFBundleIdentifier": "dev.lantrevo.orvia.microphone", "CFBundleVersion": "1"})";
    // The absence must not be remembered: the next call has to see the manifest written in
    // between.
    EXPECT_EQ(setup.detectSetupState(), MicrophoneSetupState::notInstalled);
    writeManifest(good);
    EXPECT_EQ(setup.detectSetupState(), MicrophoneSetupState::restartNeeded);
    // Nothing has changed since the last call, so a kept reading must give the same answer as a
    // new one.
    EXPECT_EQ(setup.detectSetupState(), MicrophoneSetupState::restartNeeded);
    // One character longer than the first manifest, so the file differs in size as well as in
    // content.
    writeManifest(R"({"CFBundleIdentifier": "dev.lantrevo.orvia.microphone", "CFBundleVersion": "22"})");
    EXPECT_EQ(setup.detectSetupState(), MicrophoneSetupState::notInstalled);
    std::filesystem::remove_all(folder);
    // The same text as the first time, after a version that was refused: the refusal must not
    // outlive the file it was read from.
    writeManifest(good);  // a new installation
    EXPECT_EQ(setup.detectSetupState(), MicrophoneSetupState::restartNeeded);
    std::filesystem::remove_all(folder);
    // A kept reading must not make a removed driver look installed.
    EXPECT_EQ(setup.detectSetupState(), MicrophoneSetupState::notInstalled);
}

TEST_F(SetupTest, TheManifestIsInsideTheDriverFolder) {
    EXPECT_EQ(MicrophoneSetup::manifestPath(folder), folder / "Contents" / "manifest.json");
}

}  // namespace
}  // namespace orvia
