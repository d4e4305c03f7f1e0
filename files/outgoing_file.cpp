#include "files/outgoing_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"

namespace orvia {
namespace {

[[noreturn]] void fail(std::string_view text) { throw OrviaError::invalid(std::string(text)); }

// Whether `path` is `root` or lies below it, both with their links resolved.
bool contains(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::error_code error;
    const auto resolvedRoot = std::filesystem::canonical(root, error);
    if (error) return false;
    const auto resolved = std::filesystem::canonical(path, error);
    if (error) return false;
    if (resolved == resolvedRoot) return true;
    const auto prefix = resolvedRoot.string() == "/" ? std::string("/") : resolvedRoot.string() + "/";
    return resolved.string().starts_with(prefix);
}

}  // namespace

OutgoingFile::OutgoingFile(std::filesystem::path url, Uuid id, std::optional<std::filesystem::path> root)
    : url_(std::move(url)) {
    struct stat status {};
    if (::lstat(url_.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "Reading the file's attributes failed");
    if (!S_ISREG(status.st_mode)) fail(notAFileText);

    offer_ = FileOffer{id, url_.filename().string(), static_cast<std::int64_t>(status.st_size), std::nullopt};
    offer_.validate();

    if (!root) {
        const int fd = ::open(url_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "Opening the file failed");
        handle_ = UniqueFd(fd);
        return;
    }
    openBelowRoot(*root);
}

void OutgoingFile::openBelowRoot(const std::filesystem::path& root) {
    if (!contains(root, url_)) fail(outsideText);

    std::error_code error;
    const auto rootPath = std::filesystem::canonical(root, error);
    if (error) fail(outsideText);
    const auto filePath = std::filesystem::absolute(url_, error).lexically_normal().string();
    if (error) fail(notInsideText);
    const auto prefix = rootPath.string() == "/" ? std::string("/") : rootPath.string() + "/";
    if (!filePath.starts_with(prefix)) fail(notInsideText);

    std::vector<std::string> pieces;
    std::string rest = filePath.substr(prefix.size());
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto slash = rest.find('/', start);
        const auto end = slash == std::string::npos ? rest.size() : slash;
        if (end > start) pieces.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) fail(notInsideText);

    UniqueFd folder(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) fail(folderUnavailableText);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        UniqueFd next(::openat(folder.get(), pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        folder = std::move(next);  // closes the previous folder, on failure too
        if (!folder.valid()) fail(movedText);
    }
    UniqueFd file(::openat(folder.get(), pieces.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) fail(unavailableText);

    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::int64_t>(status.st_size) != offer_.size)
        fail(changedText);
    handle_ = std::move(file);
}

OutgoingFile::~OutgoingFile() = default;

Task<std::optional<FileChunk>> OutgoingFile::nextChunk() {
    co_return co_await runOn(queue_, [this] { return nextChunkNow(); });
}

Task<FileFinish> OutgoingFile::finish() {
    co_return co_await runOn(queue_, [this] { return finishNow(); });
}

std::optional<FileChunk> OutgoingFile::nextChunkNow() {
    Bytes data(FileChunk::maximumSize);
    std::size_t filled = 0;
    while (filled < data.size()) {
        const auto result = ::read(handle_.get(), data.data() + filled, data.size() - filled);
        if (result < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Reading the file failed");
        }
        if (result == 0) break;
        filled += static_cast<std::size_t>(result);
    }
    data.resize(filled);

    if (filled == 0) {
        if (offset_ == offer_.size) return std::nullopt;
        fail(changedWhileSendingText);  // the file shrank
    }
    if (offset_ + static_cast<std::int64_t>(filled) > offer_.size) fail(changedWhileSendingText);  // it grew

    FileChunk chunk{offer_.id, offset_, std::move(data)};
    hash_.update(chunk.data.data(), chunk.data.size());
    offset_ += static_cast<std::int64_t>(filled);
    return chunk;
}

FileFinish OutgoingFile::finishNow() const { return FileFinish{offer_.id, hexString(hash_.digest())}; }

}  // namespace orvia
