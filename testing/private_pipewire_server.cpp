#include "testing/private_pipewire_server.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace orvia::testing {

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("Cannot write " + path.string());
}

// The session manager's start-up without its hardware monitors: it keeps
// the default-device policy and what links streams to devices. The files
// replace those of the same name in the system's configuration.
constexpr const char* mainScript = R"(-- Private server for tests: no hardware.
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
load_script("intended-roles.lua")
load_script("suspend-node.lua")
)";
constexpr const char* bluetoothScript = "-- Private server for tests: no Bluetooth.\n";

}  // namespace

// A null sink, which made with the class of a virtual source is a null
// source. The description in single quotes inside the double-quoted property
// list (descriptions contain spaces); the tests' own names hold no quote.
std::vector<std::string> PrivatePipeWireServer::deviceModule(const Device& device) const {
    std::string arguments = "sink_name=" + device.name + " channels=2 channel_map=front-left,front-right";
    if (device.source) arguments += " media.class=Audio/Source/Virtual";
    return {"module-null-sink", arguments + " sink_properties=\"device.description='" + device.description + "'\""};
}

bool PrivatePipeWireServer::available() {
    for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "pw-metadata", "dbus-daemon", "pactl"}) {
        if (!programExists(program)) return false;
    }
    return true;
}

PrivatePipeWireServer::PrivatePipeWireServer(std::vector<Device> devices)
    : devices_(std::move(devices)) {
    server_ = "unix:" + (folder_ / "pulse" / "native").string();
    try {
        writeFile(folder_ / "config" / "wireplumber" / "main.lua.d" / "90-enable-all.lua", mainScript);
        writeFile(folder_ / "config" / "wireplumber" / "bluetooth.lua.d" / "90-enable-all.lua", bluetoothScript);
        std::filesystem::create_directories(folder_ / "state");
        bus_ = PrivateSessionBus::start();
        if (!bus_) throw std::runtime_error("The private session bus did not start.");
        launch();
    } catch (...) {
        stopProcesses();
        bus_.reset();
        throw;
    }
}

PrivatePipeWireServer::~PrivatePipeWireServer() {
    stopProcesses();
    bus_.reset();
}

std::vector<std::string> PrivatePipeWireServer::environment() const {
    const auto folder = folder_.string();
    return {"PULSE_SERVER=" + server_,
            "XDG_RUNTIME_DIR=" + folder,
            "PIPEWIRE_RUNTIME_DIR=" + folder,
            "PULSE_RUNTIME_PATH=" + folder + "/pulse",
            "PULSE_STATE_PATH=" + folder + "/state",
            "PULSE_COOKIE=" + folder + "/cookie",
            "HOME=" + folder,
            "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()};
}

std::vector<std::string> PrivatePipeWireServer::daemonEnvironment() const {
    auto environment = this->environment();
    // The daemons' own configuration and state, which programs under test
    // keep in folders of their own; errors only; no X display to ring a bell on.
    const auto folder = folder_.string();
    environment.insert(environment.end(), {"XDG_CONFIG_HOME=" + folder + "/config", "XDG_STATE_HOME=" + folder + "/state",
                                           "PIPEWIRE_DEBUG=1", "WIREPLUMBER_DEBUG=1", "DISPLAY="});
    return environment;
}

void PrivatePipeWireServer::launch() {
    const auto environment = daemonEnvironment();
    const auto core = folder_ / "pipewire-0";
    const auto pulse = folder_ / "pulse" / "native";
    pipewire_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}, environment);
    if (!waitUntil([&] { return accepts(core) || !pipewire_->running(); }, 20) || !accepts(core)) {
        stopProcesses();
        throw std::runtime_error("The private PipeWire did not start.");
    }
    sessionManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"}, environment);
    if (!watchDefaultMetadata()) {
        stopProcesses();
        throw std::runtime_error("The private PipeWire's session manager did not publish its default devices.");
    }
    pulseServer_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire-pulse"}, environment);
    if (!waitUntil([&] { return accepts(pulse) || !pulseServer_->running(); }, 20) || !accepts(pulse)) {
        stopProcesses();
        throw std::runtime_error("The private PipeWire's pulse server did not start.");
    }
    addDevices();
}

// Waits until the session manager has published the "default" metadata,
// which holds the default devices, and keeps a client bound to it for as
// long as the server runs.
//
// No pulse client is served before it is there. PipeWire holds back the
// changes of a session manager's metadata from every client bound to it
// while a new binding waits for the session manager's answer, and for good
// when the new client leaves before that answer: each connection that stays
// then keeps reading the defaults it first read, while a new one reads the
// current ones. A client that is still running when the metadata appears
// binds it then, and a short one (pactl mid-request, or whatever looks for
// the metadata) can leave that early; bound before its first answer, as
// once the metadata is there, the binding is answered for before the client
// is served. So the one client that looks for it stays.
bool PrivatePipeWireServer::watchDefaultMetadata() {
    metadataWatch_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pw-metadata", "-n", "default", "-m"},
                                                    environment(), true);
    bool found = false;
    waitUntil(
        [&] {
            const auto line = metadataWatch_->readLine(0.1);
            found = found || (line && line->rfind("Found \"default\" metadata", 0) == 0);
            return found || !metadataWatch_->running();
        },
        20);
    return found;
}

// The devices, then the defaults. The session manager learns of a new
// device and applies a default in its own time: a default is set until the
// server takes it, and then read back until it holds (a default that only
// happens to hold, as the one device of its kind, would give way to the
// next device made).
void PrivatePipeWireServer::addDevices() {
    std::string defaultSink, defaultSource;
    for (const auto& device : devices_) {
        auto arguments = deviceModule(device);
        arguments.insert(arguments.begin(), "load-module");
        pactl(std::move(arguments));
        auto& chosen = device.source ? defaultSource : defaultSink;
        if (chosen.empty()) chosen = device.name;
    }
    struct Default {
        const char* set;
        const char* get;
        std::string name;
        bool taken = false;
    };
    std::vector<Default> defaults{{"set-default-sink", "get-default-sink", defaultSink},
                                  {"set-default-source", "get-default-source", defaultSource}};
    const bool settled = waitUntil(
        [&] {
            bool all = true;
            for (auto& chosen : defaults) {
                if (chosen.name.empty()) continue;
                if (!chosen.taken) {
                    try {
                        pactl({chosen.set, chosen.name});
                        chosen.taken = true;
                    } catch (const std::runtime_error&) {
                        // Not known to the server yet.
                    }
                }
                all = all && chosen.taken && pactl({chosen.get}) == chosen.name + "\n";
            }
            return all;
        },
        20);
    if (!settled) {
        stopProcesses();
        throw std::runtime_error("The private PipeWire did not take its default devices.");
    }
}

void PrivatePipeWireServer::restart() {
    stopProcesses();
    std::error_code ignored;
    std::filesystem::remove(folder_ / "pulse" / "native", ignored);
    std::filesystem::remove(folder_ / "pipewire-0", ignored);
    std::filesystem::remove(folder_ / "pipewire-0.lock", ignored);
    launch();
}

void PrivatePipeWireServer::stopProcesses() {
    pulseServer_.reset();
    metadataWatch_.reset();
    sessionManager_.reset();
    pipewire_.reset();
}

}  // namespace orvia::testing
