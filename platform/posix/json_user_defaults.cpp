#include "platform/posix/json_user_defaults.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "platform/posix/atomic_file.hpp"
#include "platform/posix/json_file.hpp"
#include "platform/posix/user_folders.hpp"

namespace orvia {

namespace {

constexpr const char* storeName = "dev.lantrevo.orvia.mac.json";

const Logger& log() {
    static const Logger logger("Settings");
    return logger;
}

[[noreturn]] void fail(const char* step, int status = errno) {
    throw std::system_error(status, std::generic_category(), step);
}

// False for a value that JSON cannot hold (a text that is not UTF-8).
bool encodable(const nlohmann::json& value) {
    try {
        (void)value.dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

JsonUserDefaults::JsonUserDefaults(std::filesystem::path file)
    : file_(std::move(file)), stored_(file_), writer_("dev.orvia.defaults") {
    // A write killed half-way leaves its temporary behind.
    removeAtomicWriteLeftovers(file_.parent_path(), file_.filename().string());
}

// The writer drains as it goes (it is the last member): every change asked is
// written, or its failure logged, before the rest of the store goes.
JsonUserDefaults::~JsonUserDefaults() = default;

std::filesystem::path JsonUserDefaults::defaultPath() {
    const auto config = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    if (!config) throw std::runtime_error("No home folder for the settings.");
    return *config / "orvia" / storeName;
}

std::optional<nlohmann::json> JsonUserDefaults::value(const std::string& key) const {
    {
        std::lock_guard lock(mutex_);
        if (auto found = unwritten_.find(key); found != unwritten_.end()) return found->second.value;
    }
    auto object = stored_.read().value_or(nlohmann::json::object());
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return std::move(*found);
}

void JsonUserDefaults::setValue(const std::string& key, const nlohmann::json& value) { change(key, value); }

void JsonUserDefaults::removeValue(const std::string& key) { change(key, std::nullopt); }

void JsonUserDefaults::change(const std::string& key, std::optional<nlohmann::json> value) {
    std::lock_guard lock(mutex_);
    const Change change{std::move(value), ++changes_};
    unwritten_[key] = change;
    asked_[key] = change;
    if (writeQueued_) return;  // the write under way or queued takes it
    writeQueued_ = true;
    writer_.post([this] { writeAsked(); });
}

void JsonUserDefaults::writeAsked() {
    Changes changes;
    {
        std::lock_guard lock(mutex_);
        changes.swap(asked_);
        writeQueued_ = false;
    }
    std::string keys;
    for (auto item = changes.begin(); item != changes.end();) {
        if (item->second.value && !encodable(*item->second.value)) {
            log().error("Saving " + item->first + " failed: the value is not valid UTF-8.");
            item = changes.erase(item);
            continue;
        }
        keys += (keys.empty() ? "" : ", ") + item->first;
        ++item;
    }
    if (changes.empty()) return;
    try {
        store(changes);
    } catch (const std::exception& error) {
        // The changes stay in memory: this run still sees them.
        log().error("Saving " + keys + " failed: " + error.what());
        return;
    }
    // Written: the file answers for these keys again, unless one has been
    // changed since.
    std::lock_guard lock(mutex_);
    for (const auto& [key, change] : changes) {
        auto found = unwritten_.find(key);
        if (found != unwritten_.end() && found->second.number == change.number) unwritten_.erase(found);
    }
}

void JsonUserDefaults::store(const Changes& changes) const {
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
    bool changed = false;
    for (const auto& [key, change] : changes) {
        if (change.value) {
            object[key] = *change.value;
            changed = true;
        } else {
            changed = object.erase(key) > 0 || changed;
        }
    }
    if (!changed) return;
    try {
        writeFileAtomically(file_, object.dump(2) + "\n", 0600);
    } catch (const std::system_error& error) {
        fail("Writing the settings failed", error.code().value());
    }
}  // the flock ends when the descriptor closes

// The writer runs in order: what it was asked before this has run once this
// has.
void JsonUserDefaults::waitUntilWritten() {
    writer_.sync([] {});
}

}  // namespace orvia
