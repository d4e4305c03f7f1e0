#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace orvia::base64 {

// Standard alphabet with '=' padding.
std::string encode(const std::uint8_t* data, std::size_t size);
inline std::string encode(const Bytes& bytes) { return encode(bytes.data(), bytes.size()); }

// Strict decoding: standard alphabet, length a multiple of 4, padding only at
// the end, no whitespace, unused bits zero. Anything else gives no value.
std::optional<Bytes> decode(std::string_view text);

}  // namespace orvia::base64
