#include "platform/posix/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/unique_fd.hpp"

namespace orvia {

namespace {

[[noreturn]] void fail(const std::string& step, int error = errno) {
    throw std::system_error(error, std::generic_category(), step);
}

void writeAll(int fd, std::string_view bytes) {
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
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) fail("Cannot create " + partial.string());
    }
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
    const auto folder = file.parent_path();
    // Appended piece by piece: gcc 12 at -O3 wrongly warns about the same
    // name built with operator+.
    std::string name(".");
    name += file.filename().string();
    name += ".XXXXXX";
    std::string temporary = (folder / name).string();
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // exclusive, mode 0600
    if (!fd.valid()) fail("Creating the temporary file failed");
    try {
        if (::fchmod(fd.get(), mode) != 0) fail("Setting the file's mode failed");
        writeAll(fd.get(), bytes);
        if (::fsync(fd.get()) != 0 || fd.close() != 0) fail("Writing the temporary file failed");
        if (::rename(temporary.c_str(), file.c_str()) != 0) fail("Replacing " + file.string() + " failed");
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

void syncFolder(const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

}  // namespace orvia
