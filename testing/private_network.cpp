/*
 * Gives the calling process a network namespace of its own, then switches on its loopback
 * interface through ioctl calls on a short-lived socket.
 */
#include "testing/private_network.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/unique_fd.hpp"

namespace orvia::testing {

bool enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const UniqueFd owned(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = owned.get();
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The flags are read first and added to, since the second ioctl replaces the whole set.
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    return up;
}

}  // namespace orvia::testing
