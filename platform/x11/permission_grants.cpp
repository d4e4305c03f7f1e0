/*
 * Keeps the user's grants in a JSON file that is read afresh on every query, with nothing cached
 * between calls. A grant recorded through one object is therefore seen by another on the same
 * path. Recording reads the whole object, sets the key and replaces the file.
 */
#include "platform/x11/permission_grants.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "core/json/json.hpp"
#include "platform/posix/atomic_file.hpp"
#include "platform/posix/json_file.hpp"
#include "platform/posix/user_folders.hpp"

namespace orvia {

namespace {

[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

PermissionGrantsFile::PermissionGrantsFile(std::filesystem::path path) : path_(std::move(path)) {
    // A write killed half-way leaves its temporary behind.
    removeAtomicWriteLeftovers(path_.parent_path(), path_.filename().string());
}

std::filesystem::path PermissionGrantsFile::defaultPath() {
    const auto config = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    // ENOENT is passed explicitly so that the exception does not depend on whatever errno holds.
    if (!config) fail("No home folder", ENOENT);
    return *config / "orvia" / "permissions.json";
}

bool PermissionGrantsFile::granted(std::string_view key) const {
    const auto object = readJsonObject(path_);
    if (!object) return false;
    const auto item = object->find(std::string(key));
    return item != object->end() && item->is_boolean() && item->get<bool>();
}

void PermissionGrantsFile::grant(std::string_view key) const {
    auto object = readJsonObject(path_).value_or(json::Value::object());
    object[std::string(key)] = true;
    // The folder must exist before the file can be written into it.
    makePrivateFolders(path_.parent_path());
    writeFileAtomically(path_, json::dump(object), 0600);
}

}  // namespace orvia
