#include "testing/host_program.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "core/identity/vault.hpp"
#include "platform/posix/file_keychain.hpp"
#include "session/host_environment.hpp"

namespace orvia::testing {

std::filesystem::path orviaMacProgram() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "OrviaMac";
}

namespace {

// Whether one table of /proc/net (tcp or tcp6) holds a listening socket on
// `port` whose address a connection to the IPv4 loopback reaches: any
// address, or the loopback itself (IPv4, or IPv4-mapped in the IPv6 table).
bool listensIn(const char* table, std::uint16_t port, std::initializer_list<std::string_view> addresses) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos || state != "0A") continue;  // 0A: listening
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        const std::string_view address(local.data(), colon);
        for (const auto wanted : addresses)
            if (address == wanted) return true;
    }
    return false;
}

}  // namespace

// Reads the listening sockets of this network namespace rather than
// connecting: a connection to a port that nobody listens on may be given
// that very port as its source and connect to itself, taking the port from
// the host that is about to bind it (the fixed ports lie in the ephemeral
// range).
bool acceptsOnLoopback(std::uint16_t port) {
    return listensIn("/proc/net/tcp", port, {"00000000", "0100007F"}) ||
           listensIn("/proc/net/tcp6", port,
                     {"00000000000000000000000000000000", "0000000000000000FFFF00000100007F"});
}

bool hostListens(double seconds) {
    // The program listens on the ports that the application passes.
    const HostOptions fixed;
    return waitUntil([&] { return acceptsOnLoopback(fixed.controlPort) && acceptsOnLoopback(fixed.videoPort); },
                     seconds);
}

HostProgramHome::HostProgramHome(std::vector<std::string> environment) : environment_(std::move(environment)) {
    std::filesystem::create_directories(downloads());
    std::filesystem::create_directories(runtime());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
}

std::vector<std::string> HostProgramHome::command(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"env"};
    argv.insert(argv.end(), environment_.begin(), environment_.end());
    // A runtime folder that the test names (an audio server's) stays.
    if (std::none_of(environment_.begin(), environment_.end(),
                     [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); }))
        argv.push_back("XDG_RUNTIME_DIR=" + runtime().string());
    argv.insert(argv.end(), {"HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + (root_ / "data").string(),
                             "XDG_CONFIG_HOME=" + (root_ / "config").string(), orviaMacProgram().string()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

void HostProgramHome::pair(const std::string& phonePin) const {
    Vault(std::make_shared<FileKeychain>(root_ / "data/orvia/keychain"), HostOptions().service)
        .setPeers({PeerRecord(phonePin, "Test iPhone", "", 0)});
}

}  // namespace orvia::testing
