/*
 * Writes each byte as two lowercase hex digits, high half first, so 0x0a becomes "0a"; empty input
 * gives "".
 */
#include "base/bytes.hpp"

namespace orvia {

std::string hexLower(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0f];
    }
    return out;
}

}  // namespace orvia
