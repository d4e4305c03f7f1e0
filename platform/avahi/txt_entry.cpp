#include "platform/avahi/txt_entry.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace orvia {

std::string txtEntry(std::string_view key, std::string_view value) {
    std::string entry = std::string(key) + "=";
    if (entry.size() + value.size() <= maximumTxtEntryBytes) return entry + std::string(value);
    const std::size_t room = entry.size() < maximumTxtEntryBytes ? maximumTxtEntryBytes - entry.size() : 0;
    // A character is at least one byte: start from at most `room` characters.
    std::size_t count = std::min(room, unicode::characterCount(value));
    std::string cut = unicode::prefixCharacters(value, count);
    while (cut.size() > room) cut = unicode::prefixCharacters(value, --count);
    return entry + cut;
}

}  // namespace orvia
