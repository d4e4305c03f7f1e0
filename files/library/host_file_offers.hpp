#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/file_transfer.hpp"
#include "core/records/utility_result.hpp"
#include "files/library/host_file_library.hpp"

namespace orvia {

// Files that the Mac user offered to the phone, and the one download, of an
// offered file or of a library item, that may be open at a time. Main
// executor only.
class HostFileOffers {
public:
    virtual ~HostFileOffers() = default;

    virtual HostFileLibrary& library() = 0;

    virtual bool isOffered(const Uuid& id) const = 0;
    virtual std::vector<FileOffer> offers() const = 0;
    // Replaces the offers with up to 10 regular files; throws OrviaError and
    // keeps the earlier offers when one is refused.
    virtual void offer(const std::vector<std::filesystem::path>& urls) = 0;
    // Drops the offers, the download and the library's item ids.
    virtual void reset() = 0;

    // The download exchange; each answers the request `requestID` or throws
    // OrviaError or the file system's error.
    virtual Task<UtilityResult> startDownload(Uuid id, Uuid requestID) = 0;
    virtual Task<UtilityResult> readChunk(Uuid id, std::int64_t offset, Uuid requestID) = 0;
    virtual void cancelDownload(const Uuid& id) = 0;
};

}  // namespace orvia
