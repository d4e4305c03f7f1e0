#include "platform/posix/json_user_defaults.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "files/file_descriptor.hpp"

namespace orvia {

namespace {

constexpr const char* storeName = "dev.lantrevo.orvia.mac.json";

[[noreturn]] void fail(const char* step, int status = errno) {
    throw std::system_error(status, std::generic_category(), step);
}

// Creates every missing folder of `path` with mode 0700.
void makeFolders(const std::filesystem::path& path) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) fail("Creating the settings folder failed");
    }
}

// The file's bytes; none when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The stored object; an empty one when the file is missing, unreadable or
// holds anything but a JSON object.
nlohmann::json readObject(const std::filesystem::path& file) {
    const auto text = readFile(file);
    if (!text) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

void writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Writing the settings failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

void replaceAtomically(const std::filesystem::path& file, const std::string& data) {
    const auto folder = file.parent_path();
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));  // exclusive, mode 0600
    if (!fd.valid()) fail("Creating the settings file failed");
    try {
        if (::fchmod(fd.get(), 0600) != 0) fail("Protecting the settings file failed");
        writeAll(fd.get(), data);
        if (::fsync(fd.get()) != 0 || fd.close() != 0) fail("Writing the settings failed");
        if (::rename(temporary.c_str(), file.c_str()) != 0) fail("Replacing the settings failed");
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename has happened; a folder that cannot be synced does not undo it.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

JsonUserDefaults::JsonUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path JsonUserDefaults::defaultPath() {
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd* user = ::getpwuid(::getuid());
            if (!user || !user->pw_dir) throw std::runtime_error("No home folder for the settings.");
            home = user->pw_dir;
        }
        config = std::filesystem::path(home) / ".config";
    }
    return config / "orvia" / storeName;
}

std::optional<nlohmann::json> JsonUserDefaults::value(const std::string& key) const {
    auto object = readObject(file_);
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return std::move(*found);
}

template <typename Change>
void JsonUserDefaults::update(Change&& change) {
    std::lock_guard inProcess(mutex_);
    const auto folder = file_.parent_path();
    makeFolders(folder);
    const auto lockPath = folder / ("." + file_.filename().string() + ".lock");
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) fail("Opening the settings lock failed");
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) fail("Locking the settings failed");
    }
    auto object = readObject(file_);
    if (!change(object)) return;
    std::string text;
    try {
        text = object.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        fail("Encoding the settings failed", EINVAL);  // a text that is not UTF-8
    }
    replaceAtomically(file_, text);
}  // the flock ends when the descriptor closes

void JsonUserDefaults::setValue(const std::string& key, const nlohmann::json& value) {
    update([&](nlohmann::json& object) {
        object[key] = value;
        return true;
    });
}

void JsonUserDefaults::removeValue(const std::string& key) {
    update([&](nlohmann::json& object) { return object.erase(key) > 0; });
}

}  // namespace orvia
