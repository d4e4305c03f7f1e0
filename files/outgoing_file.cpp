/*
 * Checks a file when opening it, then hands out its bytes in order while counting and hashing
 * them. The size recorded in the offer is the measure for everything later: a file that shrinks or
 * grows past it ends in an error. The offset and the hash advance together, on the queue, so the
 * digest covers the whole file only once nextChunk has answered none.
 */
#include "files/outgoing_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"
#include "files/below_root.hpp"

namespace orvia {

OutgoingFile::OutgoingFile(std::filesystem::path url, Uuid id, std::optional<std::filesystem::path> root)
    : url_(std::move(url)) {
    struct stat status {};
    // A link is not followed here, so it fails the regular file test even when no root is given.
    if (::lstat(url_.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "Reading the file's attributes failed");
    if (!S_ISREG(status.st_mode)) failInvalid(notAFileText);

    // Filled in before the file is opened, because openBelowRoot compares the opened file with
    // this size.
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
    UniqueFd file = below_root::open(root, url_);
    struct stat status {};
    // Asks the open descriptor rather than the path, so the answer is about the very file that
    // will be read.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::int64_t>(status.st_size) != offer_.size)
        failInvalid(changedText);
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
    // A read may return fewer bytes than asked for, so it is repeated until the chunk is full or
    // the file ends.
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
        // With an offered size of 10, an end at offset 10 is complete and an end at 6 is an error.
        // An empty file answers none on the first call.
        if (offset_ == offer_.size) return std::nullopt;
        failInvalid(changedWhileSendingText);  // the file shrank
    }
    if (offset_ + static_cast<std::int64_t>(filled) > offer_.size) failInvalid(changedWhileSendingText);  // it grew

    FileChunk chunk{offer_.id, offset_, std::move(data)};
    hash_.update(chunk.data.data(), chunk.data.size());
    offset_ += static_cast<std::int64_t>(filled);
    return chunk;
}

FileFinish OutgoingFile::finishNow() const { return FileFinish{offer_.id, hexString(hash_.digest())}; }

}  // namespace orvia
