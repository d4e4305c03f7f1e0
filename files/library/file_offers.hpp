#pragma once
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/serial_queue.hpp"
#include "files/library/host_file_offers.hpp"
#include "files/outgoing_file.hpp"

namespace orvia {

// The files the Mac user offered to the phone (up to 10) and the one
// download that may be open at a time, of an offered file (by its offer id)
// or of a library item (by its item id).
//
// The phone downloads in chunks: `startDownload` opens the file and answers
// its offer; each `readChunk` must carry the offset after the previous chunk
// and answers the next chunk, or the file's digest after the last one. The
// last answer is kept, so a request repeated after a lost answer gets the
// same answer without reading again.
//
// Threads: main executor only. Files are opened on the offers' own queue;
// the reader reads on its own queue while the main executor waits, and so
// does the library's check of an item id, before the file opens and before
// each chunk.
class FileOffers final : public HostFileOffers {
public:
    static constexpr std::size_t maximumOffers = 10;

    explicit FileOffers(std::unique_ptr<HostFileLibrary> library);
    ~FileOffers() override;

    HostFileLibrary& library() override { return *library_; }
    bool isOffered(const Uuid& id) const override { return urls_.contains(id); }
    std::vector<FileOffer> offers() const override { return offers_; }
    void offer(const std::vector<std::filesystem::path>& urls) override;
    void reset() override;

    Task<UtilityResult> startDownload(Uuid id, Uuid requestID) override;
    Task<UtilityResult> readChunk(Uuid id, std::int64_t offset, Uuid requestID) override;
    void cancelDownload(const Uuid& id) override;

private:
    std::unique_ptr<HostFileLibrary> library_;
    std::map<Uuid, std::filesystem::path> urls_;
    std::vector<FileOffer> offers_;
    std::shared_ptr<OutgoingFile> source_;
    std::optional<Uuid> transfer_;
    std::int64_t offset_ = 0;
    std::optional<std::pair<std::int64_t, UtilityResult>> last_;
    SerialQueue opening_{"dev.orvia.file-offers"};
};

}  // namespace orvia
