/*
 * Takes one file at a time from offer to saved download. The public calls copy their arguments and
 * hand the work to the queue, whose operations share the single pending record: begin creates it,
 * append advances its file, hash and byte count together, and finish verifies it and publishes the
 * file. An error in append or finish leaves the record in place, so the owner can retry or cancel;
 * until one of these clears it, every new offer is refused.
 */
#include "files/incoming_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"

namespace orvia::files {
namespace {

[[noreturn]] void failWithErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Uses lstat so that a dangling symbolic link also counts as a taken name.
bool entryExists(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool isAccessDenied(int error) { return error == EACCES || error == EPERM; }

}  // namespace

std::string numberedName(std::string_view name, int n) {
    if (n == 0) return std::string(name);
    // The extension is the text after the last dot, when that dot is neither
    // the first character nor the last.
    std::string_view stem = name;
    std::string_view extension;
    const auto dot = name.rfind('.');
    // A leading or trailing dot starts no extension: ".profile" becomes ".profile (1)" and
    // "notes." becomes "notes. (1)".
    if (dot != std::string_view::npos && dot != 0 && dot + 1 < name.size()) {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    std::string candidate(stem);
    candidate += " (" + std::to_string(n) + ")";
    if (!extension.empty()) {
        candidate += '.';
        candidate += extension;
    }
    return candidate;
}

std::optional<std::uint64_t> IncomingFiles::availableCapacity(const std::filesystem::path& folder) {
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0) return std::nullopt;
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize. Widening both
    // before multiplying avoids overflow where these types are narrower.
    return static_cast<std::uint64_t>(status.f_bavail) * static_cast<std::uint64_t>(status.f_frsize);
}

IncomingFiles::IncomingFiles(std::filesystem::path directory, const Clocks& clocks, CapacityReader capacity)
    : directory_(std::move(directory)), clocks_(clocks), capacity_(std::move(capacity)) {}

IncomingFiles::~IncomingFiles() {
    // Waits its turn behind the work already queued, so no operation is using the pending record
    // when it is dropped.
    queue_.sync([this] { dropPending(); });
}

Task<FileReceipt> IncomingFiles::begin(FileOffer offer, Uuid owner) {
    // The work is a named local: a lambda built inside the awaited
    // expression is not kept alive correctly by every compiler.
    auto work = [this, offer = std::move(offer), owner] { return beginNow(offer, owner); };
    co_return co_await runOn(queue_, std::move(work));
}

Task<FileReceipt> IncomingFiles::append(FileChunk chunk, Uuid owner) {
    auto work = [this, chunk = std::move(chunk), owner] { return appendNow(chunk, owner); };
    co_return co_await runOn(queue_, std::move(work));
}

Task<SavedFile> IncomingFiles::finish(FileFinish finish, Uuid owner) {
    auto work = [this, finish = std::move(finish), owner] { return finishNow(finish, owner); };
    co_return co_await runOn(queue_, std::move(work));
}

void IncomingFiles::cancel(const Uuid& owner) {
    // The owner is captured by value because the caller's reference may be gone when the queue
    // gets to it.
    queue_.post([this, owner] { cancelNow(owner); });
}

FileReceipt IncomingFiles::beginNow(const FileOffer& offer, const Uuid& owner) {
    // The owner is not considered: even the same owner must finish or cancel before offering
    // another file.
    if (pending_) throw OrviaError::invalid(std::string(busyText));
    offer.validate();

    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) {
        if (isAccessDenied(error.value())) throw DownloadsAccessError();
        throw std::filesystem::filesystem_error("Creating the Downloads folder failed", directory_, error);
    }

    // An unknown capacity skips this check, and a full disk then shows up as a failed write.
    if (const auto available = capacity_ ? capacity_(directory_) : std::nullopt) {
        if (*available < static_cast<std::uint64_t>(offer.size) + spaceReserve)
            throw OrviaError::invalid(std::string(noSpaceText));
    }

    // The temporary file lives in the destination folder because a hard link cannot cross file
    // systems.
    auto temporary = directory_ / (".orvia-" + Uuid::random().string() + ".partial");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (isAccessDenied(errno)) throw DownloadsAccessError();
        throw OrviaError::invalid(std::string(createFailedText));
    }
    // The record is set only once the file is open, so a failed begin leaves the store free for
    // the next offer.
    pending_.emplace(Pending{owner, offer, std::move(temporary), UniqueFd(fd), 0, Sha256()});
    return FileReceipt{offer.id, 0, std::nullopt, std::nullopt};
}

FileReceipt IncomingFiles::appendNow(const FileChunk& chunk, const Uuid& owner) {
    // Chunks must arrive gapless and in order: after 1000 bytes only offset 1000 is accepted, so a
    // repeated chunk is refused. The handle test rejects chunks after a finish has closed the
    // file, and the size limit is tested before the sum that relies on it.
    if (!pending_ || pending_->owner != owner || !pending_->handle.valid() || chunk.id != pending_->offer.id ||
        chunk.offset != pending_->received || chunk.data.empty() || chunk.data.size() > FileChunk::maximumSize ||
        pending_->received + static_cast<std::int64_t>(chunk.data.size()) > pending_->offer.size)
        throw OrviaError::invalid(std::string(interruptedText));

    auto& file = *pending_;
    std::size_t written = 0;
    // pwrite may store fewer bytes than asked, so the loop continues from the first unwritten one.
    while (written < chunk.data.size()) {
        const auto result = ::pwrite(file.handle.get(), chunk.data.data() + written, chunk.data.size() - written,
                                     static_cast<off_t>(file.received + static_cast<std::int64_t>(written)));
        if (result < 0) {
            if (errno == EINTR) continue;
            const int failure = errno;
            // Keep the file exactly as long as what was accepted before.
            if (written > 0) (void)::ftruncate(file.handle.get(), static_cast<off_t>(file.received));
            failWithErrno(failure, "Writing the received file failed");
        }
        written += static_cast<std::size_t>(result);
    }
    // Hash and count change only after the whole chunk is on file; a failed write leaves both as
    // they were, and the same chunk can be sent again.
    file.hash.update(chunk.data.data(), chunk.data.size());
    file.received += static_cast<std::int64_t>(chunk.data.size());
    return FileReceipt{chunk.id, file.received, std::nullopt, std::nullopt};
}

SavedFile IncomingFiles::finishNow(const FileFinish& finish, const Uuid& owner) {
    if (!pending_ || pending_->owner != owner || finish.id != pending_->offer.id ||
        pending_->received != pending_->offer.size || hexString(pending_->hash.digest()) != finish.sha256)
        throw OrviaError::invalid(std::string(unverifiedText));
    auto& file = *pending_;

    // A finish that failed after this point left the handle closed; the
    // checks above still hold, so it goes on from the mark.
    if (file.handle.valid()) {
        // The content is flushed before the file gets its final name, and a failed flush leaves
        // the handle open so that finish can be repeated.
        if (::fsync(file.handle.get()) != 0) failWithErrno(errno, "Saving the received file failed");
        if (file.handle.close() != 0) failWithErrno(errno, "Closing the received file failed");
    }

    const auto mark = quarantineValue();
    // The attribute belongs to the file, not to its name, so the mark is already there when the
    // linked name appears.
    if (::setxattr(file.temporary.c_str(), quarantineAttribute, mark.data(), mark.size(), 0) != 0)
        throw OrviaError::invalid(std::string(unmarkedText));

    for (int n = 0; n < 1000; ++n) {
        auto name = numberedName(file.offer.name, n);
        auto target = directory_ / name;
        // link fails when the target exists, which makes claiming a name atomic; a separate
        // existence test could be overtaken by another process.
        if (::link(file.temporary.c_str(), target.c_str()) == 0) {
            (void)::unlink(file.temporary.c_str());
            SavedFile saved{FileReceipt{finish.id, file.received, name, std::nullopt}, std::move(target)};
            pending_.reset();
            return saved;
        }
        // errno is saved first because the lstat in entryExists can overwrite it. A taken name
        // moves on to the next number, while any other failure ends the search.
        const int failure = errno;
        if (!entryExists(target)) failWithErrno(failure, "Saving the received file failed");
    }
    throw OrviaError::invalid(std::string(tooManyNamesText));
}

void IncomingFiles::cancelNow(const Uuid& owner) {
    // A late cancel from one owner must not discard a file that another has since begun.
    if (pending_ && pending_->owner == owner) dropPending();
}

void IncomingFiles::dropPending() {
    if (!pending_) return;
    pending_->handle.reset();
    (void)::unlink(pending_->temporary.c_str());
    pending_.reset();
}

std::string IncomingFiles::quarantineValue() const {
    const double unix = std::floor(clocks_.now().unixSeconds());
    // Converting a negative double to an unsigned type is undefined, so times at or before the
    // epoch become 0. A clock at 255.9 seconds is written as "ff".
    const auto seconds = unix > 0 ? static_cast<unsigned long long>(unix) : 0ULL;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", seconds);
    return "0081;" + std::string(hex) + ";Orvia;" + Uuid::random().string();
}

}  // namespace orvia::files
