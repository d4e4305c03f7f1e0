/*
 * Switches off send coalescing on a TCP socket and turns on keepalive probing, throwing at the
 * first option the system refuses.
 */
#include "platform/posix/tcp_options.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace orvia {

namespace {
void setOption(int fd, int level, int name, int value, const char* what) {
    if (setsockopt(fd, level, name, &value, sizeof value) != 0)
        throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

void configureSocket(int fd) {
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY");
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
    // A silent peer is given up after about 19 s: 10 s idle, then 3 probes 3 s apart.
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 10, "TCP_KEEPIDLE");
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 3, "TCP_KEEPINTVL");
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3, "TCP_KEEPCNT");
}

}  // namespace orvia
