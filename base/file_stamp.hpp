#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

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

// What was last read from a file that is asked often and changes seldom,
// kept with the file's stamp: `get` reads again only when the stamp has
// changed since (a stamp that has not settled is not trusted). Usable from
// any thread; readings run one at a time.
template <class T>
class StampedReading {
public:
    explicit StampedReading(const Clocks& clocks) : clocks_(clocks) {}

    // The value `read` makes of the file at `path`, or the kept one.
    template <class Read>
    T get(const std::filesystem::path& path, Read read) const {
        // Stamped before the reading: a change made meanwhile gives the next
        // stamp another look, and the file is read again then.
        const auto stamp = FileStamp::of(path);
        std::lock_guard lock(mutex_);
        if (stamp && last_ && last_->first == *stamp) return last_->second;
        T value = read();
        if (stamp && stamp->settled(clocks_)) {
            last_.emplace(*stamp, value);
        } else {
            last_.reset();
        }
        return value;
    }

private:
    const Clocks& clocks_;
    mutable std::mutex mutex_;
    mutable std::optional<std::pair<FileStamp, T>> last_;
};

}  // namespace orvia
