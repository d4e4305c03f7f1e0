/*
 * Works out per-user folders from the environment, with the password database as the last source
 * for the home folder.
 */
#include "platform/posix/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvia {

std::optional<std::filesystem::path> homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        return std::filesystem::path(user->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> xdgBaseFolder(const char* variable, const std::filesystem::path& underHome) {
    // A relative value counts as unset: with HOME=/home/u, a variable holding "conf" and an
    // `underHome` of ".config" give /home/u/.config.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
    auto home = homeFolder();
    if (!home) return std::nullopt;
    return *home / underHome;
}

}  // namespace orvia
