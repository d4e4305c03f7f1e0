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
#include "platform/posix/json_file.hpp"
#include "platform/posix/user_folders.hpp"

namespace orvia {

namespace {

constexpr const char* storeName = "dev.lantrevo.orvia.mac.json";

[[noreturn]] void fail(const char* step, int status = errno) {
    throw std::system_error(status, std::generic_category(), step);
}

}  // namespace

JsonUserDefaults::JsonUserDefaults(std::filesystem::path file) : file_(std::move(file)), stored_(file_) {
    // A write killed half-way leaves its temporary behind.
    removeAtomicWriteLeftovers(file_.parent_path(), file_.filename().string());
}

std::filesystem::path JsonUserDefaults::defaultPath() {
    const auto config = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    if (!config) throw std::runtime_error("No home folder for the settings.");
    return *config / "orvia" / storeName;
}

std::optional<nlohmann::json> JsonUserDefaults::value(const std::string& key) const {
    auto object = stored_.read().value_or(nlohmann::json::object());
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
    auto object = readJsonObject(file_).value_or(nlohmann::json::object());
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
