/*
 * Finds a name for the machine, preferring the one in machine-info to the kernel's.
 * localizedHostName passes both candidates through the same check for emptiness and valid UTF-8,
 * while systemHostName returns the kernel's bytes without checking their encoding.
 */
#include "platform/posix/host_name.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "base/unicode.hpp"

namespace orvia {

namespace {

// The value of one shell-style assignment: quotes removed, and in double
// quotes or bare text a backslash takes the next character literally.
std::string unquote(std::string_view value) {
    std::string result;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else result += c;
        } else if (c == '\\' && i + 1 < value.size()) {
            // Stepping past the escaped character here keeps an escaped quote from closing the
            // text: "a\"b" gives a"b. A lone backslash at the very end is kept as it is.
            result += value[++i];
        } else if (c == '"' && quote == '"') {
            quote = 0;
        } else if ((c == '"' || c == '\'') && !quote) {
            // Quoted and bare pieces may follow one another, so 'a'"b"c gives abc.
            quote = c;
        } else {
            result += c;
        }
    }
    return result;
}

std::optional<std::string> usable(std::optional<std::string> name) {
    if (!name || name->empty() || !unicode::isValidUtf8(*name)) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::optional<std::string> found;
    std::istringstream lines{std::string(machineInfo)};
    std::string line;
    while (std::getline(lines, line)) {
        // A later assignment replaces an earlier one, even when the later one is empty, and the
        // result is then absent.
        if (line.starts_with(key)) found = unquote(std::string_view(line).substr(key.size()));
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::optional<std::string> systemHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // Withholding the last byte keeps the text terminated even if the name fills the space
    // offered.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

std::optional<std::string> localizedHostName() {
    std::ifstream file("/etc/machine-info");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto pretty = usable(prettyHostName(text.str()))) return pretty;
    }
    return usable(systemHostName());
}

}  // namespace orvia
