#pragma once
#include <cstdint>

#include "base/unique_fd.hpp"

namespace orvia::testing {

// Whether a listener could take TCP `port` right now, on every address.
bool portBindable(std::uint16_t port);

// A TCP port that nothing listens on right now, on every address; 0 when
// none could be had.
std::uint16_t freePort();

// A TCP socket connected to `port` on the IPv4 loopback address; invalid
// when the connection was refused.
UniqueFd connectLoopback(std::uint16_t port);

}  // namespace orvia::testing
