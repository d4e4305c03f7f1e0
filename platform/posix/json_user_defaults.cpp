#include "platform/posix/json_user_defaults.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "base/unique_fd.hpp"
#include "platform/posix/atomic_file.hpp"
#include "platform/posix/user_folders.hpp"

namespace orvia {

namespace {

constexpr const char* storeName = "dev.lantrevo.orvia.mac.json";

[[noreturn]] void fail(const char* step, int status = errno) {
    throw std::system_error(status, std::generic_category(), step);
}

// The file's bytes; none when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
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

}  // namespace

JsonUserDefaults::JsonUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path JsonUserDefaults::defaultPath() {
    const auto config = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    if (!config) throw std::runtime_error("No home folder for the settings.");
    return *config / "orvia" / storeName;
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
    try {
        makePrivateFolders(folder);
    } catch (const std::system_error& error) {
        fail("Creating the settings folder failed", error.code().value());
    }
    // Appended piece by piece: gcc 12 at -O3 wrongly warns about the same
    // name built with operator+.
    std::string lockName(".");
    lockName += file_.filename().string();
    lockName += ".lock";
    const auto lockPath = folder / lockName;
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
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
    try {
        writeFileAtomically(file_, text, 0600);
    } catch (const std::system_error& error) {
        fail("Writing the settings failed", error.code().value());
    }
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
