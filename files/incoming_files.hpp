#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/serial_queue.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/file_transfer.hpp"
#include "base/unique_fd.hpp"
#include "files/sha256.hpp"
#include "files/incoming_files_port.hpp"

namespace orvia::files {

using SavedFile = orvia::SavedFile;

// The name tried for the n-th free name of a received file: `name` itself for
// 0, else its stem, " (n)", then its extension ("report.pdf" -> "report (1).pdf",
// "README" -> "README (1)", "archive.tar.gz" -> "archive.tar (1).gz").
std::string numberedName(std::string_view name, int n);

// Receives files from the phone into one folder, one file at a time: an
// exclusive hidden temporary file is written chunk by chunk while its SHA-256
// is computed, checked against the sender's length and digest, marked with
// the quarantine attribute and then linked under a free name, so that an
// existing file is never overwritten and content is never copied.
//
// A serial object: every operation runs to its end on the store's own queue,
// one at a time, never on the caller's thread. begin, append and finish are
// tasks for the caller to await; cancel is queued and returns at once. This
// is the host's IncomingFiles port.
class IncomingFiles final : public orvia::IncomingFiles {
public:
    // Free bytes of the volume that holds a folder, or none when unknown.
    using CapacityReader = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

    // Room that must stay free beside a file being received.
    static constexpr std::uint64_t spaceReserve = 16'777'216;
    // The extended attribute that marks a file as downloaded from elsewhere.
    static constexpr const char* quarantineAttribute = "user.com.apple.quarantine";

    static constexpr std::string_view busyText = "Another file is being received.";
    static constexpr std::string_view noSpaceText = "There isn\u2019t enough space in Downloads.";
    static constexpr std::string_view createFailedText =
        "Orvia couldn\u2019t create the download. Check available space and try again.";
    static constexpr std::string_view interruptedText = "File transfer was interrupted. Send it again.";
    static constexpr std::string_view unverifiedText = "The file couldn\u2019t be verified. Send it again.";
    static constexpr std::string_view unmarkedText = "The file couldn\u2019t be prepared safely in Downloads.";
    static constexpr std::string_view tooManyNamesText = "Too many files have this name. Rename it and try again.";

    // The space available to the user on the volume of `folder` (statvfs).
    static std::optional<std::uint64_t> availableCapacity(const std::filesystem::path& folder);

    explicit IncomingFiles(std::filesystem::path directory, const Clocks& clocks = SystemClocks::shared(),
                           CapacityReader capacity = availableCapacity);
    // Waits for queued operations and removes the temporary file of a file
    // still pending.
    ~IncomingFiles() override;
    IncomingFiles(const IncomingFiles&) = delete;
    IncomingFiles& operator=(const IncomingFiles&) = delete;

    const std::filesystem::path& directory() const override { return directory_; }

    // Opens a new temporary file for `offer`. Fails with OrviaError,
    // DownloadsAccessError, or the file system's std::system_error.
    Task<FileReceipt> begin(FileOffer offer, Uuid owner) override;
    // Writes the next chunk of the pending file of `owner` at its offset.
    Task<FileReceipt> append(FileChunk chunk, Uuid owner) override;
    // Checks length and digest, then saves the file under a free name.
    Task<SavedFile> finish(FileFinish finish, Uuid owner) override;
    // Throws away the pending file of `owner`, if any; never fails.
    void cancel(const Uuid& owner) override;

private:
    struct Pending {
        Uuid owner;
        FileOffer offer;
        std::filesystem::path temporary;
        UniqueFd handle;
        std::int64_t received = 0;
        Sha256 hash;
    };

    FileReceipt beginNow(const FileOffer& offer, const Uuid& owner);
    FileReceipt appendNow(const FileChunk& chunk, const Uuid& owner);
    SavedFile finishNow(const FileFinish& finish, const Uuid& owner);
    void cancelNow(const Uuid& owner);
    void dropPending();
    std::string quarantineValue() const;

    const std::filesystem::path directory_;
    const Clocks& clocks_;
    CapacityReader capacity_;
    std::optional<Pending> pending_;
    // Last, so that it is drained before the state above goes.
    SerialQueue queue_{"dev.orvia.incoming-files"};
};

}  // namespace orvia::files
