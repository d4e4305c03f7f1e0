#include "platform/x11/permission_grants.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/json/json.hpp"

namespace orvia {

namespace {

[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) return user->pw_dir;
    fail("No home folder", ENOENT);
}

// Creates each missing folder of `path` with mode 0700.
void makeFolders(const std::filesystem::path& path) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) fail("Cannot create " + partial.string());
    }
}

std::optional<json::Value> readObject(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    try {
        auto value = json::parse(text.str());
        if (value.is_object()) return value;
    } catch (const json::JsonError&) {
    }
    return std::nullopt;
}

void writeAtomically(const std::filesystem::path& path, const std::string& text) {
    makeFolders(path.parent_path());
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) fail("Cannot create " + temporary);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail("Cannot write " + temporary, error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot write " + temporary, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot replace " + path.string(), error);
    }
}

}  // namespace

PermissionGrantsFile::PermissionGrantsFile(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path PermissionGrantsFile::defaultPath() {
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        config = homeFolder() / ".config";
    }
    return config / "orvia" / "permissions.json";
}

bool PermissionGrantsFile::granted(std::string_view key) const {
    const auto object = readObject(path_);
    if (!object) return false;
    const auto item = object->find(std::string(key));
    return item != object->end() && item->is_boolean() && item->get<bool>();
}

void PermissionGrantsFile::grant(std::string_view key) const {
    auto object = readObject(path_).value_or(json::Value::object());
    object[std::string(key)] = true;
    writeAtomically(path_, json::dump(object));
}

}  // namespace orvia
