#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvia::unicode {

// Lengths in characters count user-perceived characters (extended grapheme
// clusters); lengths in bytes count UTF-8 bytes. All texts are UTF-8.

bool isValidUtf8(std::string_view text);

std::size_t characterCount(std::string_view text);

// The first `count` characters of `text`; never cuts inside a character.
std::string prefixCharacters(std::string_view text, std::size_t count);

// `text` cut into its characters, in order; each view points into `text`.
std::vector<std::string_view> characters(std::string_view text);

// `text` without leading and trailing white space and line breaks (the
// Unicode White_Space property).
std::string trimWhitespace(std::string_view text);

// Whether a code point has the Unicode White_Space property.
bool isWhitespace(char32_t codePoint);

}  // namespace orvia::unicode
