#pragma once
#include <filesystem>
#include <string>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/file_transfer.hpp"

namespace orvia {

// A file saved by IncomingFiles::finish: the receipt for the phone and where
// the file now is.
struct SavedFile {
    FileReceipt receipt;
    std::filesystem::path url;
};

// Receives files from the phone into one folder, one file at a time. Its
// operations run one after another on its own serial queue. `owner` is the id
// of the file channel that offered the pending file.
class IncomingFiles {
public:
    virtual ~IncomingFiles() = default;

    virtual const std::filesystem::path& directory() const = 0;

    // Starts a new pending file for `offer`. Fails with OrviaError,
    // DownloadsAccessError, or the file system's error.
    virtual Task<FileReceipt> begin(FileOffer offer, Uuid owner) = 0;
    // Stores the next chunk of the pending file of `owner`.
    virtual Task<FileReceipt> append(FileChunk chunk, Uuid owner) = 0;
    // Checks and saves the pending file of `owner`.
    virtual Task<SavedFile> finish(FileFinish finish, Uuid owner) = 0;

    // Drops the pending incoming file that `owner` (a channel id) started, if
    // any, removing its temporary file. Returns at once; the work is queued.
    virtual void cancel(const Uuid& owner) = 0;
};

}  // namespace orvia
