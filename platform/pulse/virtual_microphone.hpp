#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include "core/defaults/user_defaults.hpp"
#include "platform/pulse/pulse_connection.hpp"
#include "services/microphone/host_microphone.hpp"
#include "services/microphone/microphone_installer.hpp"

namespace orvia {

// The virtual microphone as the program has it: the plug-in installed in
// `driverFolder`, loaded into the host's audio-server layer on
// `connection`, and the device of the phone microphone over it.
struct VirtualMicrophone {
    std::shared_ptr<MicrophoneDevice> device;
    // notInstalled, restartNeeded (installed, not loaded) or ready.
    std::function<MicrophoneSetupState()> setupState;
    // The plug-in is put in place by the program's installation (`make
    // install`), not by the host: the package is the installed driver
    // folder, and opening it succeeds while it is there; the host loads it
    // when it next starts.
    std::function<std::unique_ptr<MicrophoneInstaller>()> installer;
};

// Never throws: a plug-in that cannot be loaded (not installed, or no audio
// server) gives a device that is never available, and the setup state tells
// why.
// `defaults` keep the input that the device replaced until it is given back.
VirtualMicrophone makeVirtualMicrophone(std::shared_ptr<PulseConnection> connection,
                                        const std::filesystem::path& driverFolder,
                                        std::shared_ptr<UserDefaults> defaults = nullptr);

// Where the plug-in is installed for this program: the driver folder beside
// the executable's library folder (<prefix>/lib/orvia/OrviaMicrophone.driver
// for <prefix>/bin/OrviaMac; a build tree has the same layout).
std::filesystem::path installedDriverFolder();

}  // namespace orvia
