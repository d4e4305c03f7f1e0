#pragma once
#include <filesystem>
#include <functional>

#include "base/clock.hpp"
#include "base/file_stamp.hpp"
#include "services/microphone/host_microphone.hpp"

namespace orvia {

// Whether the virtual microphone is ready (the audio server shows the
// plug-in's device and it answers the handshake), installed but not loaded
// (its driver folder holds a manifest with the plug-in's identifier and
// version "1": the host must be started again to load it), or not installed.
// Never fails: unreadable or unexpected files count as not installed. The
// manifest is read again only when its stamp changed (the window asks every
// two seconds); usable from any thread.
class MicrophoneSetup {
public:
    static constexpr const char* bundleIdentifier = "dev.lantrevo.orvia.microphone";
    static constexpr const char* bundleVersion = "1";
    static constexpr const char* driverFolderName = "OrviaMicrophone.driver";

    // `deviceFound` tells whether the device answers the handshake;
    // `driverFolder` is where the plug-in is installed.
    MicrophoneSetup(std::function<bool()> deviceFound, std::filesystem::path driverFolder,
                    const Clocks& clocks = SystemClocks::shared());

    MicrophoneSetupState detectSetupState() const;

    // The driver folder's manifest.
    static std::filesystem::path manifestPath(const std::filesystem::path& driverFolder);
    // Whether the manifest names the plug-in with the expected version.
    static bool isInstalled(const std::filesystem::path& driverFolder);

private:
    bool installed() const;

    std::function<bool()> deviceFound_;
    std::filesystem::path driverFolder_;
    StampedReading<bool> manifest_;  // whether the manifest named the plug-in, by its stamp
};

}  // namespace orvia
