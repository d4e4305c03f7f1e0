#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvia {

// The download folder named by XDG_DOWNLOAD_DIR in the text of a
// user-dirs.dirs file: "$HOME/..." relative to `home`, or an absolute path.
// Absent when the entry is missing, relative, or names the home folder
// itself (the XDG way of switching a folder off).
std::optional<std::filesystem::path> downloadDirectoryFromUserDirs(std::string_view userDirs,
                                                                   const std::filesystem::path& home);

// The user's Downloads folder: the XDG download folder of
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset), else ~/Downloads.
std::filesystem::path downloadsDirectory();

}  // namespace orvia
