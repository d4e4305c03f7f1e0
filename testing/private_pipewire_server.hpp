#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/private_audio_server.hpp"
#include "testing/private_session_bus.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {

// A private PipeWire for one test: `pipewire`, `wireplumber` (its session
// manager, which applies default devices) and `pipewire-pulse` (its
// PulseAudio protocol server), started by the test with a runtime folder,
// configuration and state of their own and a session bus of their own. The
// session manager watches no hardware (no sound cards, cameras or
// Bluetooth): the devices are the null sinks and sources the test asks for.
// Stopped by their process ids, the folder removed, when destroyed.
class PrivatePipeWireServer final : public PrivateAudioServer {
public:
    // Whether pipewire, wireplumber, pipewire-pulse, pw-metadata, dbus-daemon
    // and pactl are installed.
    static bool available();

    explicit PrivatePipeWireServer(std::vector<Device> devices = defaultDevices());
    ~PrivatePipeWireServer() override;

    AudioServerKind kind() const override { return AudioServerKind::pipeWire; }
    std::vector<std::string> environment() const override;
    void restart() override;

private:
    std::vector<std::string> deviceModule(const Device& device) const override;
    void launch();
    void stopProcesses();
    void addDevices();
    bool watchDefaultMetadata();
    std::vector<std::string> daemonEnvironment() const;

    TemporaryFolder home_{"orvia-pipewire"};
    const std::filesystem::path folder_ = home_.path();
    std::vector<Device> devices_;
    std::optional<PrivateSessionBus> bus_;
    // Stopped in the reverse order of their start.
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> sessionManager_;
    // A client bound to the session manager's "default" metadata.
    std::unique_ptr<ChildProcess> metadataWatch_;
    std::unique_ptr<ChildProcess> pulseServer_;
};

}  // namespace orvia::testing
