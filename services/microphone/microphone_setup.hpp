#pragma once
#include <filesystem>
#include <functional>

#include "services/microphone/host_microphone.hpp"

namespace orvia {

// Whether the virtual microphone is ready (the audio server shows the
// plug-in's device and it answers the handshake), installed but not loaded
// (its driver folder holds a manifest with the plug-in's identifier and
// version "1": the host must be started again to load it), or not installed.
// Never fails: unreadable or unexpected files count as not installed.
class MicrophoneSetup {
public:
    static constexpr const char* bundleIdentifier = "dev.lantrevo.orvia.microphone";
    static constexpr const char* bundleVersion = "1";
    static constexpr const char* driverFolderName = "OrviaMicrophone.driver";

    // `deviceFound` tells whether the device answers the handshake;
    // `driverFolder` is where the plug-in is installed.
    MicrophoneSetup(std::function<bool()> deviceFound, std::filesystem::path driverFolder);

    MicrophoneSetupState detectSetupState() const;

    // The driver folder's manifest.
    static std::filesystem::path manifestPath(const std::filesystem::path& driverFolder);
    // Whether the manifest names the plug-in with the expected version.
    static bool isInstalled(const std::filesystem::path& driverFolder);

private:
    std::function<bool()> deviceFound_;
    std::filesystem::path driverFolder_;
};

}  // namespace orvia
