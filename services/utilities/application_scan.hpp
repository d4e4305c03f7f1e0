#pragma once
// The applications installed on this computer, as the desktop lists them:
// desktop entries in the "applications" folders, directly or in a direct
// subfolder (whose name then prefixes the id, "kde-konsole.desktop").

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/utilities/desktop_entry.hpp"

namespace orvia {

struct InstalledApplication {
    std::string name;                   // cut to its first 64 characters
    std::filesystem::path location;     // the desktop entry
    std::string bundleIdentifier;       // the desktop-file id without ".desktop"
};

namespace application_scan {

inline constexpr std::size_t maximumEntries = 4'096;  // entries visited in all
inline constexpr std::size_t maximumApplications = 256;
inline constexpr std::size_t maximumNameCharacters = 64;

}  // namespace application_scan

// Walks `roots` in order, each in name order, counting every entry visited
// and stopping after 4,096 of them or at 256 applications; never deeper than
// one subfolder, never into hidden entries. An id found in an earlier root
// hides the same id further on, even when the earlier entry is not shown
// (that is how a user hides a system application). Keeps the entries that
// are shown applications. Any thread.
std::vector<InstalledApplication> scanApplications(const std::vector<std::filesystem::path>& roots);

// The desktop entry with this id (without ".desktop") in the first root that
// has it, when it is a shown application.
std::optional<std::filesystem::path> findApplication(const std::vector<std::filesystem::path>& roots,
                                                     const std::string& bundleIdentifier);

// The file to draw for an entry's Icon value: an absolute path as it is, a
// name looked up in the icon folders (the "hicolor" theme first, then the
// others; a bitmap of 64 pixels or the smallest larger one, else a scalable
// one, else the largest smaller one) and in "pixmaps" folders.
std::optional<std::filesystem::path> findIconFile(const std::vector<std::filesystem::path>& iconRoots,
                                                  const std::string& icon);

}  // namespace orvia
