#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvia::x11 {

// The keysyms that type `text` (UTF-8), one per character typed: Latin-1
// characters as their own keysyms, every other code point as the Unicode
// keysym 0x01000000 + code point. Among control characters only a line
// feed (Return), a tab (Tab) and a backspace (BackSpace) are typed; the
// others, a carriage return included, and malformed bytes are left out.
std::vector<std::uint32_t> keysymsForText(std::string_view text);

}  // namespace orvia::x11
