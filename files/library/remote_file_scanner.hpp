#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/date.hpp"

namespace orvia {

// Which files of this computer the phone may see, and the bounded folder
// walk that lists and searches them.
//
// A root is a folder that the user made available; the phone sees files and
// folders at or below a root, except hidden ones (a name beginning with "."
// anywhere below the root), the personal Library folder, links, and anything
// that is neither a plain file nor a folder. Names that are not UTF-8 are
// refused too: they could not travel in a page. A walk that leaves out such
// a name (a folder with everything in it) counts it as not readable.
//
// Paths are absolute. A standardized path has no "." or ".." components and
// no trailing "/"; a resolved path is the standardized path with its symbolic
// links resolved (as far as it exists).
//
// The scanner holds only the home folder and the clocks; every operation may
// run on any thread, several at once.
class RemoteFileScanner {
public:
    static constexpr std::string_view outsideText = "This file is outside your available folders.";
    static constexpr std::string_view hiddenText = "Hidden files are not part of My Files.";
    static constexpr std::string_view libraryText = "The system Library is not part of My Files.";
    static constexpr std::string_view unavailableText = "This item is unavailable. Choose a regular file or folder.";

    // One accepted file or folder. Never sent on the wire.
    struct Entry {
        std::filesystem::path url;   // as passed to `entry`, not standardized
        std::filesystem::path root;  // the root it was tested against, as passed
        bool directory = false;
        std::int64_t size = 0;  // 0 for folders
        std::optional<Date> modified;

        bool operator==(const Entry&) const = default;
    };

    // The result of a walk.
    struct Scan {
        std::vector<Entry> entries;  // in display order
        bool partial = false;        // stopped early: item limit, time limit or cancellation
        bool inaccessible = false;   // a folder could not be opened, or an item or its name not read
    };

    // `home` is the user's home folder, whose Library is refused under the
    // home root (empty: there is none); `clocks` time the walks.
    RemoteFileScanner(std::filesystem::path home, const Clocks& clocks);

    const std::filesystem::path& home() const { return home_; }

    static std::filesystem::path standardized(const std::filesystem::path& path);
    static std::filesystem::path resolved(const std::filesystem::path& path);

    // Whether `url` is `root` or lies below it, both resolved.
    static bool contains(const std::filesystem::path& url, const std::filesystem::path& root);

    // Checks `url` against `root`. Throws OrviaError with one of the texts
    // above, or std::system_error when the item's attributes cannot be read.
    Entry entry(const std::filesystem::path& url, const std::filesystem::path& root) const;

    // Walks `roots` in order, or only `folder` inside each root that contains
    // it. Without a folder, or with a search text, every item below is
    // examined and only files are returned (deep mode, newest first); with a
    // folder and no text, the folder's own files and folders are returned
    // (shallow mode, folders first, then by name). Items whose names do not
    // contain every word of `text` are left out. Stops after `limit` examined
    // items, after `timeout` seconds, or when `cancelled` answers true, with
    // `partial` set and what was found so far, still sorted. Never throws.
    Scan scan(const std::vector<std::filesystem::path>& roots, const std::optional<std::filesystem::path>& folder,
              std::string_view text, std::size_t limit, double timeout,
              const std::function<bool()>& cancelled = {}) const;

private:
    std::filesystem::path home_;
    const Clocks& clocks_;
};

}  // namespace orvia
