/*
 * Finds the user's download folder from the XDG user-dirs.dirs file, falling back to "Downloads"
 * under the home folder. The parser works on text alone and touches no files; the caller reads the
 * configuration and supplies the home path.
 */
#include "platform/posix/downloads_directory.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/user_folders.hpp"

namespace orvia {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::filesystem::path> downloadDirectoryFromUserDirs(std::string_view userDirs,
                                                                   const std::filesystem::path& home) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    // Later assignments replace earlier ones, so the last usable line wins.
    std::optional<std::filesystem::path> found;
    std::istringstream lines{std::string(userDirs)};
    for (std::string raw; std::getline(lines, raw);) {
        auto line = trim(raw);
        if (!line.starts_with(key)) continue;
        auto value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        std::filesystem::path path;
        if (value == "$HOME" || value == "$HOME/") {
            // Also discards a folder found on an earlier line, so the caller falls back to its
            // default.
            found.reset();  // switched off
            continue;
        }
        if (value.starts_with("$HOME/")) {
            // Skips the six characters of "$HOME/", so "$HOME/Media" joins "Media" to the home
            // path.
            path = home / std::string(value.substr(6));
        } else if (value.starts_with("/")) {
            path = std::string(value);
        } else {
            // Other relative values are ignored and leave an earlier result standing.
            continue;
        }
        found = path.lexically_normal();
    }
    return found;
}

std::filesystem::path downloadsDirectory() {
    // Without a known home folder, the root stands in for it, which makes the final fallback
    // "/Downloads".
    const auto home = homeFolder().value_or("/");
    const auto config = xdgBaseFolder("XDG_CONFIG_HOME", ".config").value_or(home / ".config");
    std::ifstream file(config / "user-dirs.dirs");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto found = downloadDirectoryFromUserDirs(text.str(), home)) return *found;
    }
    return home / "Downloads";
}

}  // namespace orvia
