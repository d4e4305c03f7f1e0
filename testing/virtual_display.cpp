#include "testing/virtual_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvia::testing {

namespace {

// Far more than the servers of one machine's tests at once.
constexpr int numbersTried = 1000;

// Whether an X server answers on `path`: its socket file when `abstract` is
// false (shared by every network namespace), else the abstract socket of
// the same name (this namespace's own).
bool answers(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                               (abstract ? 0 : 1));
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return socket.valid() && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

// Whether the lock file that X servers write for `number` names a live
// process.
bool lockedByAnXServer(int number) {
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    long pid = 0;
    if (!(lock >> pid) || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Locks the claim file of `number` for as long as the returned descriptor is
// open (the system drops the lock when the process ends, however it ends);
// an invalid descriptor when another process holds it.
UniqueFd lockClaim(int number) {
    const auto path = "/tmp/.orvia-display-" + std::to_string(number) + ".lock";
    UniqueFd claim(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!claim.valid() || ::flock(claim.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
    return claim;
}

// The lowest number that no test holds and no X server uses, claimed.
std::pair<int, UniqueFd> claimNumber() {
    for (int number = 0; number < numbersTried; ++number) {
        if (lockedByAnXServer(number)) continue;
        auto claim = lockClaim(number);
        if (!claim.valid()) continue;
        const auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (answers(socket, false) || answers(socket, true)) continue;
        return {number, std::move(claim)};
    }
    throw std::runtime_error("No free X display number.");
}

}  // namespace

bool VirtualDisplay::available() {
    return programExists("Xvfb");
}

VirtualDisplay::VirtualDisplay(int width, int height) {
    auto [number, claim] = claimNumber();
    claim_ = std::move(claim);
    name_ = ":" + std::to_string(number);
    // With -displayfd the server writes the number once it is ready for
    // clients. -noreset: by default the server resets when its last client
    // leaves, and a client that connects while it does can wait for its
    // greeting forever (seen with programs run one after another against the
    // same display).
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", name_, "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24"},
        std::vector<std::string>{}, true);
    const auto ready = server_->readLine(30);
    if (!ready || ":" + *ready != name_) throw std::runtime_error("Xvfb did not start on " + name_ + ".");
}

// The server goes before the claim on its number.
VirtualDisplay::~VirtualDisplay() {
    server_.reset();
}

void VirtualDisplay::stopServer() {
    server_.reset();
}

}  // namespace orvia::testing
