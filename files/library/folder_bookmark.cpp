/*
 * Turns a folder into a byte string and back into a path, provided the folder is unchanged.
 * Creating writes a fixed header and the resolved path; resolving checks the form first, then the
 * path, then the disk. A failed check gives none.
 */
#include "files/library/folder_bookmark.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "files/library/remote_file_scanner.hpp"

namespace orvia::folder_bookmark {

namespace {

// "orvia-bookmark-1", a zero byte, the device and the inode (8 bytes each,
// big-endian), then the path's bytes.
constexpr std::string_view magic{"orvia-bookmark-1\0", 17};
// 17 + 16 = 33, so the path starts at byte 33.
constexpr std::size_t headerSize = magic.size() + 16;

// Highest byte first: 258 becomes six zero bytes, then 1 and 2. `read` reverses this.
void append(Bytes& bytes, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Does not check the length; the caller makes sure that eight bytes follow `at`.
std::uint64_t read(const Bytes& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes[at + i];
    return value;
}

}  // namespace

Bytes create(const std::filesystem::path& folder) {
    const auto path = RemoteFileScanner::resolved(folder);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category());
    Bytes bytes(magic.begin(), magic.end());
    append(bytes, static_cast<std::uint64_t>(status.st_dev));
    append(bytes, static_cast<std::uint64_t>(status.st_ino));
    const auto& text = path.native();
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

std::optional<std::filesystem::path> resolve(const Bytes& bookmark) {
    // A bookmark of exactly the header's size is refused too, so `path` below has a first
    // character.
    if (bookmark.size() <= headerSize || !std::equal(magic.begin(), magic.end(), bookmark.begin())) return std::nullopt;
    const std::string path(bookmark.begin() + static_cast<std::ptrdiff_t>(headerSize), bookmark.end());
    // A zero byte would end the path early in the system call, which would then look at another
    // file.
    if (path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    // The path as it was made: absolute, standardized, with no link on it.
    if (RemoteFileScanner::standardized(path).native() != path || RemoteFileScanner::resolved(path).native() != path)
        return std::nullopt;
    struct stat status {};
    // lstat, so that a link put in the folder's place is seen as a link and refused.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    if (read(bookmark, magic.size()) != static_cast<std::uint64_t>(status.st_dev) ||
        read(bookmark, magic.size() + 8) != static_cast<std::uint64_t>(status.st_ino))
        return std::nullopt;
    return std::filesystem::path(path);
}

}  // namespace orvia::folder_bookmark
