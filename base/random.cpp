/*
 * Gathers bytes from getrandom until the requested count is reached, because one call may deliver
 * fewer.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace orvia {

void fillRandom(std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = getrandom(data + done, count - done, 0);
        if (n < 0) {
            // A signal interrupted the call before it copied anything; done is unchanged, so the
            // same request is repeated.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += static_cast<std::size_t>(n);
    }
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    fillRandom(out.data(), count);
    return out;
}

}  // namespace orvia
