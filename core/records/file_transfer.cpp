#include "core/records/file_transfer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>

#include "core/orvia_error.hpp"

namespace orvia {
namespace {

// Whether every scalar of `name` is a visible character that is allowed in a
// file name: no control or format character (Cc, Cf), no "/", "\" or ":".
// A name that is not valid UTF-8 is no regular file name either.
bool hasOnlyAllowedScalars(std::string_view name) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
        if (c == '/' || c == '\\' || c == ':') return false;
        const auto category = u_charType(c);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
    }
    return true;
}

bool isRegularName(std::string_view name) {
    if (name.empty()) return false;
    if (name.size() > FileOffer::maximumNameBytes) return false;
    if (name == "." || name == "..") return false;
    if (name.front() == '.') return false;
    return hasOnlyAllowedScalars(name);
}

}  // namespace

void FileOffer::validate() const {
    if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(maximumSize) || !isRegularName(name))
        throw OrviaError::invalid(std::string(invalidText));
}

std::optional<DownloadsStatus::State> DownloadsStatus::stateFromText(std::string_view text) {
    return json::enumFromName<State>(text);
}

std::string_view DownloadsStatus::text(State state) { return json::enumName(state); }

DownloadsAccessError::DownloadsAccessError(Case c) : std::runtime_error(std::string(deniedText)), case_(c) {}

}  // namespace orvia
