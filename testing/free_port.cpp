#include "testing/free_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "base/unique_fd.hpp"

namespace orvia::testing {

bool portBindable(std::uint16_t port) {
    const UniqueFd owned(::socket(AF_INET6, SOCK_STREAM, 0));
    const int fd = owned.get();
    if (fd < 0) return false;
    int no = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // As the host's listener does: a connection of an earlier run still in
    // TIME_WAIT does not keep the port from being listened on.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    return free;
}

std::uint16_t freePort() {
    // Below the kernel's ephemeral range (32768 and up by default): the ports
    // that the system hands to outgoing connections of tests running at the
    // same time never land on a port picked here between the pick and the
    // host's listen.
    // The previous pick is skipped, so that two picks in a row (a control and
    // a video port) never give the same port.
    static thread_local std::mt19937 random{std::random_device{}()};
    static thread_local std::uint16_t previous = 0;
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        if (port != previous && portBindable(port)) return previous = port;
    }
    return 0;
}

UniqueFd connectLoopback(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

}  // namespace orvia::testing
