#pragma once
#include <cstdint>
#include <filesystem>

namespace orvia::testing {

// The built OrviaMac program of the build tree that the running test
// program belongs to (build/tests/<suite> -> build/app/OrviaMac).
std::filesystem::path orviaMacProgram();

// Whether something accepts TCP connections on `port` of the IPv4 loopback.
bool acceptsOnLoopback(std::uint16_t port);

}  // namespace orvia::testing
