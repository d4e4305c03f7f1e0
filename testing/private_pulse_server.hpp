#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.hpp"

namespace orvia::testing {

// A private PulseAudio server for one test: `pulseaudio` started by the test
// in a runtime folder of its own, with only the native protocol on a socket
// in that folder and the devices the test asks for; never the machine's or
// the user's server. Stopped by its process id, its folder removed, when
// destroyed.
class PrivatePulseServer {
public:
    // A null sink (an output that plays into nothing) or, with `source`, a
    // null source (an input that records silence).
    struct Device {
        std::string name;         // the server's name of the device, its uid
        std::string description;  // shown to people
        bool source = false;
    };

    // Whether pulseaudio is installed.
    static bool available();

    // Two outputs, "speakers" ("Speakers") and "headphones" ("Headphones"),
    // and one input, "microphone" ("Microphone"); speakers the default.
    static std::vector<Device> defaultDevices();

    // Starts the server with `devices` (the first output is the default
    // sink, the first input the default source) and waits until it accepts
    // clients. Throws std::runtime_error when it does not come up.
    explicit PrivatePulseServer(std::vector<Device> devices = defaultDevices());
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // "unix:<folder>/native", the value for PULSE_SERVER.
    const std::string& server() const { return server_; }
    // The environment that points a program at this server (PULSE_SERVER and
    // a runtime folder of its own), for ChildProcess and runProgram.
    std::vector<std::string> environment() const;

    // Runs `pactl` with `arguments` against this server (tests only: the
    // host never runs it). Throws std::runtime_error when it fails.
    std::string pactl(std::vector<std::string> arguments) const;

    // The process, to stop or kill it on purpose.
    ChildProcess& process() { return *process_; }

    // Stops the server and starts a new one with the same devices on the
    // same socket, as when the user's server restarts.
    void restart();

private:
    void launch();

    std::filesystem::path folder_;
    std::string server_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvia::testing
