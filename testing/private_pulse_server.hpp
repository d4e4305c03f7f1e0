#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/private_audio_server.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {

// A private PulseAudio server for one test: `pulseaudio` started by the test
// in a runtime folder of its own, with only the native protocol on a socket
// in that folder and the devices the test asks for; never the machine's or
// the user's server. Stopped by its process id, its folder removed, when
// destroyed.
class PrivatePulseServer final : public PrivateAudioServer {
public:
    // Whether pulseaudio and pactl are installed.
    static bool available();

    // Starts the server with `devices` (the first output is the default
    // sink, the first input the default source) and waits until it accepts
    // clients. Throws std::runtime_error when it does not come up.
    explicit PrivatePulseServer(std::vector<Device> devices = defaultDevices());
    ~PrivatePulseServer() override;

    AudioServerKind kind() const override { return AudioServerKind::pulseAudio; }
    std::vector<std::string> environment() const override;

    // The process, to stop or kill it on purpose.
    ChildProcess& process() { return *process_; }

    // Stops the server and starts a new one with the same devices on the
    // same socket, as when the user's server restarts.
    void restart() override;

private:
    std::vector<std::string> deviceModule(const Device& device) const override;
    void launch();

    TemporaryFolder home_{"orvia-pulse"};
    const std::filesystem::path folder_ = home_.path();
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvia::testing
