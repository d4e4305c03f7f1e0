/*
 * Converts bytes to base64 text and back in groups of three bytes and four characters, packed into
 * a 24-bit value. The decoding table is built from the encoding alphabet at compile time, so the
 * two directions cannot disagree.
 */
#include "base/base64.hpp"

#include <array>

namespace orvia::base64 {
namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeTable() {
    std::array<std::int8_t, 256> table{};
    // -1 marks bytes outside the alphabet. '=' is one of them, so decode refuses padding anywhere
    // but at the end.
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto table = makeTable();
}  // namespace

std::string encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = size - i;
    if (rest == 1) {
        // One byte fills 8 of the 12 bits that two characters carry; the rest stay zero. 0x4d
        // becomes "TQ==".
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    // Empty text passes and decodes to an empty byte string, not to nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last) {
            if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t v = 0;
        for (int j = 0; j < 4; ++j) {
            std::int8_t d;
            if (j >= 4 - pad) {
                d = 0;
            } else {
                d = table[static_cast<unsigned char>(text[i + j])];
                if (d < 0) return std::nullopt;
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
        // The bits that padding hides must be zero.
        if (pad == 1 && (v & 0xff) != 0) return std::nullopt;
        // "TQ==" gives v = 0x4d0000 and passes; "TR==" gives 0x4d1000 and is refused.
        if (pad == 2 && (v & 0xffff) != 0) return std::nullopt;
    }
    return out;
}

}  // namespace orvia::base64
