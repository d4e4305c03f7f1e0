#include "platform/pulse/virtual_microphone.hpp"

#include <unistd.h>

#include "base/latest_reading.hpp"
#include "base/log.hpp"
#include "platform/pulse/pulse_microphone_audio_system.hpp"
#include "services/microphone/core_audio_microphone_device.hpp"
#include "services/microphone/microphone_setup.hpp"

namespace orvia {

namespace {

// Nothing of the plug-in: no device answers.
class AbsentAudioSystem final : public MicrophoneAudioSystem {
public:
    std::optional<AudioObjectID> deviceForUID(const std::string&) override { return std::nullopt; }
    std::optional<std::vector<std::uint8_t>> readCustomProperty(AudioObjectID, std::uint32_t) override {
        return std::nullopt;
    }
    bool writeCustomProperty(AudioObjectID, std::uint32_t, const void*, std::size_t) override { return false; }
    AudioObjectID defaultInput() override { return noAudioObject; }
    bool setDefaultInput(AudioObjectID) override { return false; }
    std::optional<std::string> deviceUID(AudioObjectID) override { return std::nullopt; }
    std::optional<bool> isAlive(AudioObjectID) override { return std::nullopt; }
};

class InstalledDriver final : public MicrophoneInstaller {
public:
    explicit InstalledDriver(std::filesystem::path folder) : folder_(std::move(folder)) {}
    bool hasPackage() override { return MicrophoneSetup::isInstalled(folder_); }
    bool open() override { return hasPackage(); }

private:
    std::filesystem::path folder_;
};

std::filesystem::path executableFolder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : executable.parent_path();
}

}  // namespace

std::filesystem::path installedDriverFolder() {
    return executableFolder().parent_path() / "lib" / "orvia" / MicrophoneSetup::driverFolderName;
}

VirtualMicrophone makeVirtualMicrophone(std::shared_ptr<PulseConnection> connection,
                                        const std::filesystem::path& driverFolder,
                                        std::shared_ptr<UserDefaults> defaults) {
    const Logger log("Microphone");
    // The device belongs to the microphone's queue; detection asks through a
    // view of the server of its own.
    std::shared_ptr<MicrophoneAudioSystem> system, probeSystem;
    if (connection && MicrophoneSetup::isInstalled(driverFolder)) {
        try {
            auto plugin = MicrophonePlugInHost::load(driverFolder, MicrophonePlugInHost::defaultStorageFile());
            auto source = std::make_shared<VirtualMicrophoneSource>(connection, plugin);
            system = std::make_shared<PulseMicrophoneAudioSystem>(connection, plugin, source);
            probeSystem =
                std::make_shared<PulseMicrophoneAudioSystem>(std::move(connection), std::move(plugin), std::move(source));
        } catch (const std::exception& error) {
            log.error(error.what());
        }
    }
    if (!system) system = probeSystem = std::make_shared<AbsentAudioSystem>();
    auto device = std::make_shared<CoreAudioMicrophoneDevice>(system, std::move(defaults));
    // The probe asks the server on a queue of its own, so that the state is
    // answered at once on the main executor, from the probe's last answer.
    // Not even the first answer is waited for (this runs on the main thread
    // at start, and a busy server can take seconds): until it is in, the
    // device counts as not found.
    auto probe = std::make_shared<LatestReading<bool>>(
        "dev.orvia.microphone-probe",
        [device = std::make_shared<CoreAudioMicrophoneDevice>(probeSystem)] { return device->isAvailable(); },
        false);
    auto setup = std::make_shared<MicrophoneSetup>([probe] { return probe->get(); }, driverFolder);
    return VirtualMicrophone{device, [setup] { return setup->detectSetupState(); },
                             [driverFolder] { return std::make_unique<InstalledDriver>(driverFolder); }};
}

}  // namespace orvia
