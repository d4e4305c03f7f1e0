/*
 * Tries the environment, then the password database, passing over a value that does not begin with
 * a slash.
 */
#include "platform/posix/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvia {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && user->pw_dir[0] == '/') return user->pw_dir;
    return "/";
}

}  // namespace orvia
