#include "platform/posix/file_keychain.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace orvia {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the close's own failure.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

[[noreturn]] void fail(int status = errno) {
    throw KeychainError(status);
}

void checkName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        fail(EINVAL);
}

// Creates every missing folder of `path` with mode 0700.
void makeFolders(const std::filesystem::path& path) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) fail();
    }
}

void syncFolder(const std::filesystem::path& folder) {
    // The rename has happened; a folder that cannot be synced does not undo it.
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

void writeAll(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

FileKeychain::FileKeychain(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path FileKeychain::defaultRoot() {
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd* user = ::getpwuid(::getuid());
            if (!user || !user->pw_dir) throw std::runtime_error("No home folder for the keychain.");
            home = user->pw_dir;
        }
        data = std::filesystem::path(home) / ".local" / "share";
    }
    return data / "orvia" / "keychain";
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
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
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
        data.insert(data.end(), buffer, buffer + n);
    }
}

void FileKeychain::write(const std::string& service, const std::string& account, const Bytes& data) {
    const auto path = itemPath(service, account);
    const auto folder = path.parent_path();
    makeFolders(folder);
    std::string temporary = (folder / ("." + account + ".XXXXXX")).string();
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));  // exclusive, mode 0600
    if (fd.get() < 0) fail();
    try {
        if (::fchmod(fd.get(), 0600) != 0) fail();
        writeAll(fd.get(), data);
        if (::fsync(fd.get()) != 0 || fd.close() != 0) fail();
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail();
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

bool FileKeychain::remove(const std::string& service, const std::string& account) {
    const auto path = itemPath(service, account);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return false;
        fail();
    }
    syncFolder(path.parent_path());
    return true;
}

void FileKeychain::withLock(const std::string& service, const std::function<void()>& work) {
    const auto folder = serviceFolder(service);
    makeFolders(folder);
    Descriptor fd(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) fail();
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) fail();
    }
    work();  // the lock ends when the descriptor closes
}

}  // namespace orvia
