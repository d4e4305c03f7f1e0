#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/serial_queue.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/file_transfer.hpp"
#include "base/unique_fd.hpp"
#include "files/below_root.hpp"
#include "files/sha256.hpp"

namespace orvia {

// Reads one local file for sending, in chunks of at most
// FileChunk::maximumSize bytes, computing its SHA-256 on the way.
//
// Opened with a root folder, the file is reached from that root one real
// folder at a time, refusing every symbolic link on the way, so the file read
// is always one below the root whatever changed since it was listed. Without
// a root the file was chosen explicitly and is opened by its path.
//
// A serial object: nextChunk and finish run one at a time on the reader's
// own queue. A reader exists only open; releasing it closes the file.
class OutgoingFile {
public:
    static constexpr std::string_view notAFileText = "Choose a file, rather than a folder.";
    static constexpr std::string_view outsideText = below_root::outsideText;
    static constexpr std::string_view notInsideText = below_root::notInsideText;
    static constexpr std::string_view folderUnavailableText = below_root::folderUnavailableText;
    static constexpr std::string_view movedText = below_root::movedText;
    static constexpr std::string_view unavailableText = below_root::unavailableText;
    static constexpr std::string_view changedText = "The file changed. Find it again and retry.";
    static constexpr std::string_view changedWhileSendingText = "The file changed while sending. Try again.";

    // Opens `url` for transfer `id`. Fails with OrviaError, or with the file
    // system's std::system_error.
    OutgoingFile(std::filesystem::path url, Uuid id, std::optional<std::filesystem::path> root = std::nullopt);
    ~OutgoingFile();
    OutgoingFile(const OutgoingFile&) = delete;
    OutgoingFile& operator=(const OutgoingFile&) = delete;

    // The file's offer: the id, the file's name, its size when it was opened.
    const FileOffer& offer() const { return offer_; }
    const std::filesystem::path& url() const { return url_; }

    // The next chunk, or none once the whole file has been handed out.
    Task<std::optional<FileChunk>> nextChunk();
    // The id and the digest of everything handed out so far.
    Task<FileFinish> finish();

private:
    std::optional<FileChunk> nextChunkNow();
    FileFinish finishNow() const;
    void openBelowRoot(const std::filesystem::path& root);

    FileOffer offer_;
    std::filesystem::path url_;
    UniqueFd handle_;
    std::int64_t offset_ = 0;
    Sha256 hash_;
    // Last, so that it is drained before the state above goes.
    SerialQueue queue_{"dev.orvia.outgoing-file"};
};

}  // namespace orvia
