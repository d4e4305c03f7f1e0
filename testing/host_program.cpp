#include "testing/host_program.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "core/identity/vault.hpp"
#include "platform/posix/file_keychain.hpp"
#include "session/host_environment.hpp"

namespace orvia::testing {

std::filesystem::path orviaMacProgram() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "OrviaMac";
}

bool acceptsOnLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool hostListens(double seconds) {
    // The program listens on the ports that the application passes.
    const HostOptions fixed;
    return waitUntil([&] { return acceptsOnLoopback(fixed.controlPort) && acceptsOnLoopback(fixed.videoPort); },
                     seconds);
}

HostProgramHome::HostProgramHome(std::vector<std::string> environment) : environment_(std::move(environment)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvia-host-program-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("Cannot create the program's folder.");
    root_ = pattern;
    std::filesystem::create_directories(downloads());
    std::filesystem::create_directories(runtime());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
}

HostProgramHome::~HostProgramHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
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
