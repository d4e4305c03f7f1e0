#pragma once
#include <cstdint>

namespace orvia::testing {

// Whether a listener could take TCP `port` right now, on every address.
bool portBindable(std::uint16_t port);

// A TCP port that nothing listens on right now, on every address; 0 when
// none could be had.
std::uint16_t freePort();

}  // namespace orvia::testing
