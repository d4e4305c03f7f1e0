/*
 * Decodes UTF-8 one code point at a time and maps each to the keysym that types it, in text order.
 */
#include "platform/x11/text_keysyms.hpp"

#include <X11/keysym.h>
#include <unicode/utf8.h>

namespace orvia::x11 {

namespace {

constexpr std::uint32_t unicodeKeysymBase = 0x01000000;

bool isControl(UChar32 c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

std::vector<std::uint32_t> keysymsForText(std::string_view text) {
    std::vector<std::uint32_t> keysyms;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT has already moved i past the malformed bytes, so skipping them cannot loop
        // forever.
        if (c < 0) continue;
        // These three are control characters too, so they must be picked out before isControl
        // drops the rest.
        switch (c) {
            case '\n':
                keysyms.push_back(XK_Return);
                continue;
            case '\t':
                keysyms.push_back(XK_Tab);
                continue;
            case '\b':
                keysyms.push_back(XK_BackSpace);
                continue;
            default:
                break;
        }
        if (isControl(c)) continue;
        // é (U+00E9) stays 0xE9, while € (U+20AC) becomes 0x010020AC.
        keysyms.push_back(c < 0x100 ? static_cast<std::uint32_t>(c) : unicodeKeysymBase + static_cast<std::uint32_t>(c));
    }
    return keysyms;
}

}  // namespace orvia::x11
