#pragma once
#include <cstddef>

#include "base/bytes.hpp"

namespace orvia {

// Bytes from the system random generator. Throws std::system_error when the
// generator cannot answer.
Bytes randomBytes(std::size_t count);
void fillRandom(std::uint8_t* data, std::size_t count);

}  // namespace orvia
