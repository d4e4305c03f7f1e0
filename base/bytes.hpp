#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvia {

// A byte string: message bodies, keys, file data.
using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Lowercase hexadecimal form of a byte string.
std::string hexLower(const std::uint8_t* data, std::size_t size);
inline std::string hexLower(const Bytes& bytes) { return hexLower(bytes.data(), bytes.size()); }

}  // namespace orvia
