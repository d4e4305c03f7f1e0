#pragma once
#include <filesystem>
#include <string_view>

#include "base/unique_fd.hpp"

namespace orvia {

// Opening a file that must lie below a root folder, whatever changed since it
// was checked: the root is opened by its resolved path, then each folder on
// the way one at a time, refusing every symbolic link, so a folder swapped
// for a link after the check is never followed out of the root.
namespace below_root {

constexpr std::string_view outsideText = "This file is outside your available folders.";
constexpr std::string_view notInsideText = "Choose a file inside an available folder.";
constexpr std::string_view folderUnavailableText = "This folder is unavailable. Check access on your Mac.";
constexpr std::string_view movedText = "This file moved or is no longer available.";
constexpr std::string_view unavailableText =
    "This file is unavailable. If it is in iCloud, download it on your Mac first.";

// `file` (an absolute path at or below `root`'s path), opened for reading
// without blocking on a special file. Throws OrviaError with one of the texts
// above. The caller checks what kind of file it got.
UniqueFd open(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace below_root

}  // namespace orvia
