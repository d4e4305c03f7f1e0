/*
 * Replaces files by writing a locked temporary in the same folder and renaming it into place, and
 * clears up temporaries whose writers died. The two sides cooperate through flock: a writer keeps
 * its lock until after the rename, and the cleaner deletes only what it can lock itself. The
 * kernel drops the lock when a process dies, which is what exposes a leftover.
 */
#include "platform/posix/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"

namespace orvia {

namespace {

// The default argument reads errno at the call, so nothing that may change errno should come
// between the failing system call and this.
[[noreturn]] void fail(const std::string& step, int error = errno) {
    throw std::system_error(error, std::generic_category(), step);
}

void writeAll(int fd, std::string_view bytes) {
    // A write may take only part of the bytes, so the loop drops what was written and goes on; an
    // interrupted call is repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Writing the temporary file failed");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void makePrivateFolders(const std::filesystem::path& path) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        // For "/a/b" this tries "/", "/a" and "/a/b" in turn. Existing levels answer EEXIST and
        // keep their mode.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) fail("Cannot create " + partial.string());
    }
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
    const auto folder = file.parent_path();
    // Appended piece by piece: gcc 12 at -O3 wrongly warns about the same
    // name built with operator+.
    std::string name(".");
    // For "data.json" the pattern becomes ".data.json.XXXXXX". It lies in the target's folder
    // because rename cannot cross file systems.
    name += file.filename().string();
    name += ".XXXXXX";
    const std::string pattern = (folder / name).string();
    std::string temporary;
    UniqueFd fd;
    // A cleaner that ran between the creation and the lock removed the file
    // or holds it: take another name.
    for (int attempt = 0;; ++attempt) {
        // mkostemp overwrites the X's in place, so each attempt starts from a fresh copy of the
        // pattern.
        temporary = pattern;
        fd = UniqueFd(::mkostemp(temporary.data(), O_CLOEXEC));  // exclusive, mode 0600
        if (!fd.valid()) fail("Creating the temporary file failed");
        struct stat created {};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &created) == 0 && created.st_nlink > 0)
            break;
        // Saved before the reset, because closing may change errno. Attempts 0 to 3 make four
        // tries in all.
        const int error = errno;
        fd.reset();
        if (attempt == 3) fail("Locking the temporary file failed", error == 0 ? EAGAIN : error);
    }
    try {
        // fchmod sets the mode exactly, unaffected by the umask.
        if (::fchmod(fd.get(), mode) != 0) fail("Setting the file's mode failed");
        writeAll(fd.get(), bytes);
        // Must precede the rename, or a crash could leave the final name pointing at incomplete
        // data.
        if (::fsync(fd.get()) != 0) fail("Writing the temporary file failed");
        // Still locked, so that no cleaner takes it for a leftover.
        if (::rename(temporary.c_str(), file.c_str()) != 0) fail("Replacing " + file.string() + " failed");
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    fd.reset();  // the data is on the disk: closing can lose nothing
    syncFolder(folder);
}

bool isAtomicWriteTemporary(std::string_view entry, std::string_view fileName) {
    constexpr std::size_t suffix = 6;  // mkostemp's XXXXXX
    // The shortest match has nine characters: a dot, one name character, a dot and six more. This
    // also guarantees that the middle below is not empty.
    if (entry.size() < 1 + 1 + 1 + suffix || entry.front() != '.' || entry[entry.size() - suffix - 1] != '.')
        return false;
    for (const char c : entry.substr(entry.size() - suffix)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    // For ".data.json.a1B2c3", 17 characters long, this takes 9 characters from index 1:
    // "data.json".
    const std::string_view middle = entry.substr(1, entry.size() - suffix - 2);
    return fileName.empty() ? middle.front() != '.' : middle == fileName;
}

std::size_t removeAtomicWriteLeftovers(const std::filesystem::path& folder, std::string_view fileName) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dir.valid()) return 0;
    // Names are gathered first so that the folder is not changed while it is being iterated.
    std::vector<std::string> candidates;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (isAtomicWriteTemporary(name, fileName)) candidates.push_back(std::move(name));
    }
    std::size_t removed = 0;
    for (const auto& candidate : candidates) {
        // O_NONBLOCK keeps a FIFO with a matching name from blocking the open, and O_NOFOLLOW
        // refuses a symbolic link.
        UniqueFd fd(::openat(dir.get(), candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat opened {};
        if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        // A living writer holds its temporary locked until it is renamed.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Still the same file under that name (not renamed into place).
        struct stat named {};
        if (::fstatat(dir.get(), candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
            continue;
        if (::unlinkat(dir.get(), candidate.c_str(), 0) == 0) ++removed;
    }
    if (removed > 0) ::fsync(dir.get());
    return removed;
}

void syncFolder(const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

}  // namespace orvia
