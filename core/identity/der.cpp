/*
 * Builds DER elements as tag, length and content; derTime formats a date as UTC text and wraps it
 * with derElement, whose results can in turn be content of an outer element.
 */
#include "core/identity/der.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace orvia {

Bytes derElement(std::uint8_t tag, const Bytes& content) {
    const std::size_t n = content.size();
    Bytes out;
    out.reserve(n + 4);
    out.push_back(tag);
    // DER demands the shortest length form: 100 is the single byte 64, 200 becomes 81 C8, and 300
    // becomes 82 01 2C.
    if (n < 128) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    } else {
        throw std::length_error("DER content longer than 65535 bytes");
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes derTime(Date date) {
    // Rounds down even before 1970, where a plain cast would round towards zero: -0.5 gives -1,
    // not 0.
    const auto seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc)) throw std::out_of_range("date outside the calendar");
    const int year = utc.tm_year + 1900;
    char text[32];
    int length = 0;
    std::uint8_t tag = 0;
    // X.509 writes years through 2049 with two digits and later ones with four, so 2049 starts
    // "49" and 2050 starts "2050".
    if (year < 2050) {
        tag = 0x17;
        length = std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, utc.tm_mon + 1,
                               utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    } else {
        tag = 0x18;
        length = std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, utc.tm_mon + 1,
                               utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    }
    return derElement(tag, Bytes(text, text + length));
}

}  // namespace orvia
