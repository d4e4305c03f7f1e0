#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "base/unicode.hpp"

namespace orvia {

// Longest display name, in characters, that record constructors keep.
inline constexpr std::size_t displayNameLimit = 128;

// `name` cut to its first 128 user-perceived characters.
inline std::string displayName(std::string_view name) {
    return unicode::prefixCharacters(name, displayNameLimit);
}

}  // namespace orvia
