#pragma once
#include <cstddef>
#include <optional>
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

// ISO 8859-1 text (each byte one code point, U+0000 to U+00FF) as UTF-8.
std::string latin1ToUtf8(std::string_view text);

// UTF-8 text as ISO 8859-1; none when it is not valid UTF-8 or holds a
// character above U+00FF.
std::optional<std::string> utf8ToLatin1(std::string_view text);

}  // namespace orvia::unicode
