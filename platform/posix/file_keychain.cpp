/*
 * Keeps keychain items as files and reports system failures as KeychainError with an errno value.
 * Reading, writing and removing first build the item's path, which checks both names before the
 * file system is touched. None of the three takes the service's lock, so a caller that needs
 * several of them to act as one runs them inside withLock.
 */
#include "platform/posix/file_keychain.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/unique_fd.hpp"
#include "platform/posix/atomic_file.hpp"
#include "platform/posix/user_folders.hpp"

namespace orvia {

namespace {

// The default argument is evaluated at each call, so a bare fail() must follow the failed system
// call directly, before anything else can change errno.
[[noreturn]] void fail(int status = errno) {
    throw KeychainError(status);
}

// A slash would let a name reach outside its folder, and a NUL would cut the path short at
// c_str(). Refusing a leading dot shuts out "." and ".." and also keeps items apart from the
// ".lock" file.
void checkName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        fail(EINVAL);
}

// Creates every missing folder of `path` with mode 0700.
void makeFolders(const std::filesystem::path& path) {
    try {
        makePrivateFolders(path);
    } catch (const std::system_error& error) {
        fail(error.code().value());
    }
}

}  // namespace

FileKeychain::FileKeychain(std::filesystem::path root) : root_(std::move(root)) {
    // A write killed half-way leaves its temporary beside the item (item
    // names never begin with a dot, so nothing else has that form).
    std::error_code error;
    // With the error_code forms, a root that does not exist yet simply ends the loop instead of
    // throwing.
    for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        std::error_code notFolder;
        // is_directory follows symbolic links, so links are ruled out separately to keep the
        // cleanup inside the root.
        if (it->is_directory(notFolder) && !it->is_symlink(notFolder)) removeAtomicWriteLeftovers(it->path());
    }
}

std::filesystem::path FileKeychain::defaultRoot() {
    const auto data = xdgBaseFolder("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
    if (!data) throw std::runtime_error("No home folder for the keychain.");
    return *data / "orvia" / "keychain";
}

std::filesystem::path FileKeychain::serviceFolder(const std::string& service) const {
    checkName(service);
    return root_ / service;
}

std::filesystem::path FileKeychain::itemPath(const std::string& service, const std::string& account) const {
    checkName(account);
    return serviceFolder(service) / account;
}

std::optional<Bytes> FileKeychain::read(const std::string& service, const std::string& account) {
    const auto path = itemPath(service, account);
    // O_NOFOLLOW makes an item that is a symbolic link fail with ELOOP, which is thrown and not
    // taken for a missing item.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno == ENOENT) return std::nullopt;
        fail();
    }
    Bytes data;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        if (n == 0) return data;
        // One read may return only part of the file: 5000 bytes need at least two rounds, and only
        // a count of 0 ends the loop. An empty file gives empty Bytes, not nullopt.
        data.insert(data.end(), buffer, buffer + n);
    }
}

void FileKeychain::write(const std::string& service, const std::string& account, const Bytes& data) {
    const auto path = itemPath(service, account);
    const auto folder = path.parent_path();
    makeFolders(folder);
    try {
        writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0600);
    } catch (const std::system_error& error) {
        fail(error.code().value());
    }
}

bool FileKeychain::remove(const std::string& service, const std::string& account) {
    const auto path = itemPath(service, account);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return false;
        fail();
    }
    // Unlinking changes the folder and not the item, so the folder is what has to be synced.
    syncFolder(path.parent_path());
    return true;
}

void FileKeychain::withLock(const std::string& service, const std::function<void()>& work) {
    const auto folder = serviceFolder(service);
    makeFolders(folder);
    // Each call opens its own descriptor, and flock treats those as separate holders. Calling
    // withLock for the same service from within `work` would therefore wait forever.
    UniqueFd fd(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) fail();
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) fail();
    }
    work();  // the lock ends when the descriptor closes
}

}  // namespace orvia
