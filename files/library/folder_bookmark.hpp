#pragma once
#include <filesystem>
#include <optional>

#include "base/bytes.hpp"

namespace orvia {

// A lasting reference to a folder that the user made available: its
// resolved absolute path with the device and inode it had when the
// reference was made. The reference finds only that same folder: one that
// was replaced (another device or inode at the path), or that is now reached
// through a symbolic link, is not found, so what a stored reference opens
// never changes behind the user's back.
namespace folder_bookmark {

// The bookmark of `folder`; throws std::system_error when the folder's
// attributes cannot be read.
Bytes create(const std::filesystem::path& folder);

// The bookmarked folder's path, when the bookmark is well formed and that
// path still names, without a symbolic link anywhere on it, a folder with
// the recorded device and inode; none otherwise.
std::optional<std::filesystem::path> resolve(const Bytes& bookmark);

}  // namespace folder_bookmark

}  // namespace orvia
