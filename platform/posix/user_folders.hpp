#pragma once
#include <filesystem>
#include <optional>

namespace orvia {

// The user's home folder: $HOME when absolute, else the password database's;
// none when neither names one.
std::optional<std::filesystem::path> homeFolder();

// An XDG base folder: `variable` when it holds an absolute path, else
// `underHome` inside the home folder (".config", ".local/share"); none
// without a home folder.
std::optional<std::filesystem::path> xdgBaseFolder(const char* variable, const std::filesystem::path& underHome);

}  // namespace orvia
