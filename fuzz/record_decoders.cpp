// Feeds arbitrary bodies to every record decoder of the protocol. The first
// byte chooses the record; the rest is the body (record_kinds.hpp).
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/record_kinds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)orvia::fuzzing::exerciseRecord(std::span<const std::uint8_t>(data, size));
    return 0;
}
