#pragma once
#include <filesystem>
#include <optional>

#include "base/bytes.hpp"

namespace orvia {

// A lasting reference to a folder that the user made available: its
// resolved absolute path with the device and inode it had when the
// reference was made. A folder found at the path with another device or
// inode (it was replaced) reads as stale and the reference is made anew.
namespace folder_bookmark {

// The bookmark of `folder`; throws std::system_error when the folder's
// attributes cannot be read.
Bytes create(const std::filesystem::path& folder);

struct Resolved {
    std::filesystem::path url;  // resolved
    bool stale = false;
};

// None when the bookmark is malformed or no folder is at its path.
std::optional<Resolved> resolve(const Bytes& bookmark);

}  // namespace folder_bookmark

}  // namespace orvia
