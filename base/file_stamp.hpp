#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "base/clock.hpp"

namespace orvia {

// What tells one state of a file from another without reading it: the file
// in the place (device and inode), its size, and its modification and
// status-change times. A file rewritten in place within one tick of the file
// system's clock, to the same size, keeps its stamp: a stamp is trusted only
// once it has `settled`.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    // The stamp of the file at `path` (a link is followed); none when it
    // cannot be looked at.
    static std::optional<FileStamp> of(const std::filesystem::path& path);

    // Whether the file's last change lies two seconds or more before the
    // wall clock's now: a later change then shows in its stamp.
    bool settled(const Clocks& clocks) const;

    bool operator==(const FileStamp& other) const;
};

}  // namespace orvia
