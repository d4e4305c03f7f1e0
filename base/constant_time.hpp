#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvia {

// Whether two secrets are equal, in a time that depends on their lengths only,
// never on where they first differ. Tokens have a fixed length, so the early
// answer for different lengths reveals nothing.
bool constantTimeEquals(std::string_view a, std::string_view b);

// Whether a token was issued and `presented` is that token.
inline bool tokenMatches(const std::optional<std::string>& issued, std::string_view presented) {
    return issued && constantTimeEquals(*issued, presented);
}

}  // namespace orvia
