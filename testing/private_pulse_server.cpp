/*
 * Runs a throwaway pulseaudio daemon whose socket, startup script, state and cookie all lie in one
 * temporary folder. The constructor writes the script, and launch() starts the daemon on it and
 * polls the socket until clients are accepted. restart() goes through the same script again, so
 * devices and socket path stay as they were. Clients find the daemon through the variables from
 * environment(), which the daemon itself is started with too.
 */
#include "testing/private_pulse_server.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace orvia::testing {

namespace {

// A module argument's value in single quotes (the descriptions contain
// spaces); the tests' own names hold no quote.
std::string quoted(const std::string& value) { return "'" + value + "'"; }

}  // namespace

std::vector<std::string> PrivatePulseServer::deviceModule(const Device& device) const {
    if (device.source) {
        return {"module-null-source", "source_name=" + device.name, "description=" + quoted(device.description)};
    }
    return {"module-null-sink", "sink_name=" + device.name,
            "sink_properties=device.description=" + quoted(device.description)};
}

bool PrivatePulseServer::available() { return programExists("pulseaudio") && programExists("pactl"); }

PrivatePulseServer::PrivatePulseServer(std::vector<Device> devices) {
    const auto socketPath = folder_ / "native";
    server_ = "unix:" + socketPath.string();
    const auto script = folder_ / "server.pa";
    {
        // The block closes the file, and so flushes it, before launch() has pulseaudio read it.
        std::ofstream out(script);
        out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socketPath.string() << "\n";
        std::string defaultSink, defaultSource;
        for (const auto& device : devices) {
            if (device.source) {
                out << "load-module module-null-source source_name=" << device.name
                    << " description=" << quoted(device.description) << "\n";
                // With sources A and B, A stays the default: the name is no longer empty when B
                // comes.
                if (defaultSource.empty()) defaultSource = device.name;
            } else {
                out << "load-module module-null-sink sink_name=" << device.name
                    << " sink_properties=device.description=" << quoted(device.description) << "\n";
                if (defaultSink.empty()) defaultSink = device.name;
            }
        }
        // The defaults come after the load lines, since a device has to exist before it can be
        // chosen.
        if (!defaultSink.empty()) out << "set-default-sink " << defaultSink << "\n";
        if (!defaultSource.empty()) out << "set-default-source " << defaultSource << "\n";
    }
    launch();
}

void PrivatePulseServer::launch() {
    const auto socketPath = folder_ / "native";
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=no",
                                 "--disallow-exit=yes", "--use-pid-file=no", "--log-target=stderr",
                                 "--log-level=error", "-F", (folder_ / "server.pa").string()},
        environment());
    // An exited process ends the wait early instead of using up the 20 seconds; the second
    // accepts() tells that case from success.
    if (!waitUntil([&] { return accepts(socketPath) || !process_->running(); }, 20) || !accepts(socketPath)) {
        // After this throw process_ is null, so process() and restart() must not be used.
        process_.reset();
        throw std::runtime_error("The private audio server did not start.");
    }
}

void PrivatePulseServer::restart() {
    process_->stop();
    std::error_code ignored;
    // The old socket file may be gone already, so a failed removal does not matter.
    std::filesystem::remove(folder_ / "native", ignored);
    launch();
}

// The daemon stops while its folder still exists; home_ removes the folder afterwards.
PrivatePulseServer::~PrivatePulseServer() { process_.reset(); }

std::vector<std::string> PrivatePulseServer::environment() const {
    const auto folder = folder_.string();
    return {"PULSE_SERVER=" + server_,      "XDG_RUNTIME_DIR=" + folder, "PULSE_RUNTIME_PATH=" + folder,
            "PULSE_STATE_PATH=" + folder,  "PULSE_COOKIE=" + folder + "/cookie",
            "HOME=" + folder,
            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
}

}  // namespace orvia::testing
