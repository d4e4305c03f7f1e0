#include "testing/private_pipewire_server.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace orvia::testing {

namespace {

std::filesystem::path makeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvia-pipewire-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("Cannot create the audio server's folder.");
    return pattern;
}

// Whether a server accepts a connection on its socket.
bool accepts(const std::filesystem::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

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

// A module argument's value in single quotes inside the double-quoted
// property list (the descriptions contain spaces); the tests' own names hold
// no quote.
std::string deviceArguments(const PrivateAudioServer::Device& device) {
    std::string arguments = "sink_name=" + device.name + " channels=2 channel_map=front-left,front-right";
    if (device.source) arguments += " media.class=Audio/Source/Virtual";
    return arguments + " sink_properties=\"device.description='" + device.description + "'\"";
}

}  // namespace

bool PrivatePipeWireServer::available() {
    for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl"}) {
        if (!programExists(program)) return false;
    }
    return true;
}

PrivatePipeWireServer::PrivatePipeWireServer(std::vector<Device> devices)
    : folder_(makeFolder()), devices_(std::move(devices)) {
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
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

PrivatePipeWireServer::~PrivatePipeWireServer() {
    stopProcesses();
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> PrivatePipeWireServer::environment() const {
    const auto folder = folder_.string();
    return {"PULSE_SERVER=" + server_,
            "XDG_RUNTIME_DIR=" + folder,
            "PIPEWIRE_RUNTIME_DIR=" + folder,
            "PULSE_RUNTIME_PATH=" + folder + "/pulse",
            "PULSE_STATE_PATH=" + folder + "/state",
            "PULSE_COOKIE=" + folder + "/cookie",
            "XDG_CONFIG_HOME=" + folder + "/config",
            "XDG_STATE_HOME=" + folder + "/state",
            "HOME=" + folder,
            "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()};
}

std::vector<std::string> PrivatePipeWireServer::daemonEnvironment() const {
    auto environment = this->environment();
    // Errors only; and no X display to ring a bell on.
    environment.insert(environment.end(), {"PIPEWIRE_DEBUG=1", "WIREPLUMBER_DEBUG=1", "DISPLAY="});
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
    pulseServer_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire-pulse"}, environment);
    if (!waitUntil([&] { return accepts(pulse) || !pulseServer_->running(); }, 20) || !accepts(pulse)) {
        stopProcesses();
        throw std::runtime_error("The private PipeWire's pulse server did not start.");
    }
    addDevices();
}

// The devices, then the defaults, which the session manager applies when it
// is ready and in its own time: asked again until they hold.
void PrivatePipeWireServer::addDevices() {
    std::string defaultSink, defaultSource;
    for (const auto& device : devices_) {
        pactl({"load-module", "module-null-sink", deviceArguments(device)});
        auto& chosen = device.source ? defaultSource : defaultSink;
        if (chosen.empty()) chosen = device.name;
    }
    const auto holds = [&](const char* get, const char* set, const std::string& name) {
        if (name.empty()) return true;
        if (pactl({get}).starts_with(name + "\n")) return true;
        pactl({set, name});
        return false;
    };
    const bool settled = waitUntil(
        [&] {
            const bool sink = holds("get-default-sink", "set-default-sink", defaultSink);
            return holds("get-default-source", "set-default-source", defaultSource) && sink;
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
    sessionManager_.reset();
    pipewire_.reset();
}

}  // namespace orvia::testing
