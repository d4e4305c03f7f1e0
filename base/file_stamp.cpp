/*
 * Takes a file's identity, size and times from one stat call, compares such stamps field by field,
 * and judges their age against the wall clock.
 */
#include "base/file_stamp.hpp"

namespace orvia {

namespace {

constexpr double settleSeconds = 2.0;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

double seconds(const timespec& time) { return static_cast<double>(time.tv_sec) + time.tv_nsec / 1e9; }

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
    struct stat info {};
    // Every stat failure gives the same empty result, so a missing file and a forbidden one look
    // alike.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileStamp::settled(const Clocks& clocks) const {
    const double now = clocks.now().unixSeconds();
    // With now at 100.0, times of 98.0 pass and 98.5 does not; a modification time set in the
    // future does not pass either.
    return seconds(changed) <= now - settleSeconds && seconds(modified) <= now - settleSeconds;
}

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

}  // namespace orvia
