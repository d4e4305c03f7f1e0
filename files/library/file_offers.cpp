/*
 * Hands out files in pieces, tying each wait to a check that the download it began for still
 * stands. An offer fills the map from ids to paths; starting a download looks the id up there or
 * asks the library, opens a reader and makes it current. Chunk requests then move the offset
 * forward until the reader runs out and its finish is answered. Other calls can run during a wait
 * and change this state, so it is compared again afterwards.
 */
#include "files/library/file_offers.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"

namespace orvia {

namespace fs = std::filesystem;

namespace {

constexpr const char* tooManyFiles = "Choose up to 10 files.";
constexpr const char* regularFilesOnly = "Choose regular files.";
constexpr const char* finishFirst = "Finish the current download first.";
constexpr const char* offerExpired = "This offer expired.";
constexpr const char* downloadExpired = "Download expired or offset changed. Start again.";

}  // namespace

FileOffers::FileOffers(std::unique_ptr<HostFileLibrary> library) : library_(std::move(library)) {}

FileOffers::~FileOffers() = default;

// Builds the new offers in local variables, so a throw at any file leaves the earlier ones
// untouched.
void FileOffers::offer(const std::vector<fs::path>& urls) {
    if (urls.size() > maximumOffers) throw OrviaError::invalid(tooManyFiles);
    std::vector<FileOffer> offers;
    std::map<Uuid, fs::path> chosen;
    for (const auto& url : urls) {
        struct stat status {};
        // lstat does not follow a symbolic link, so a link is refused even when it leads to a
        // regular file.
        if (::lstat(url.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category());
        if (!S_ISREG(status.st_mode)) throw OrviaError::invalid(regularFilesOnly);
        FileOffer offer{Uuid::random(), url.filename().string(), static_cast<std::int64_t>(status.st_size), std::nullopt};
        offer.validate();
        chosen[offer.id] = url;
        offers.push_back(std::move(offer));
    }
    // Must come before the assignments, since it clears both members; it also ends a download in
    // progress.
    reset();
    offers_ = std::move(offers);
    urls_ = std::move(chosen);
}

void FileOffers::reset() {
    library_->resetIDs();
    source_.reset();
    transfer_.reset();
    last_.reset();
    urls_.clear();
    offers_.clear();
}

Task<UtilityResult> FileOffers::startDownload(Uuid id, Uuid requestID) {
    if (source_) throw OrviaError::invalid(finishFirst);
    std::optional<fs::path> root;
    fs::path url;
    if (const auto offered = urls_.find(id); offered != urls_.end()) {
        url = offered->second;
    } else {
        // From here on, a set `root` marks a library item and an empty one an offered file.
        std::tie(url, root) = co_await library_->resolveRecord(id);
    }

    // Named, not a temporary of the co_await: GCC destroys such a temporary's
    // captures twice.
    auto open = [url, id, root] { return std::make_shared<OutgoingFile>(url, id, root); };
    std::shared_ptr<OutgoingFile> reader = co_await runOn(opening_, std::move(open));

    // The wait let other work run: the offer or the item must still stand.
    if (!root) {
        const auto offered = urls_.find(id);
        if (offered == urls_.end() || offered->second != url) throw OrviaError::invalid(offerExpired);
    } else {
        co_await library_->resolveRecord(id);
    }
    source_ = std::move(reader);
    transfer_ = id;
    offset_ = 0;
    last_.reset();
    UtilityResult result(requestID);
    result.fileOffer = source_->offer();
    co_return result;
}

Task<UtilityResult> FileOffers::readChunk(Uuid id, std::int64_t offset, Uuid requestID) {
    // Checked before the kept answer too, so a library item that may no longer be seen is not
    // repeated either.
    if (!urls_.contains(id)) co_await library_->resolveRecord(id);

    if (last_ && last_->first == offset && transfer_ == id) {
        UtilityResult repeated(requestID);
        repeated.fileChunk = last_->second.fileChunk;
        repeated.fileFinish = last_->second.fileFinish;
        co_return repeated;
    }
    // After a first chunk of 1000 bytes `offset_` is 1000: a request for 1000 reads on, 0 gets the
    // kept answer, and others throw.
    if (transfer_ != id || !source_ || offset != offset_) throw OrviaError::invalid(downloadExpired);

    // Held here too, so that a reset during the wait leaves the reader alive
    // until it answers.
    const auto source = source_;
    auto chunk = co_await source->nextChunk();
    UtilityResult result(requestID);
    if (chunk) {
        // Compares readers, not ids: the same file may have been started anew meanwhile.
        if (source_ != source) throw OrviaError::invalid(downloadExpired);
        offset_ += static_cast<std::int64_t>(chunk->data.size());
        result.fileChunk = std::move(chunk);
    } else {
        auto finish = co_await source->finish();
        if (source_ != source) throw OrviaError::invalid(downloadExpired);
        result.fileFinish = std::move(finish);
        // Lets another download start, while `transfer_` and `last_` stay so that the finish can
        // be repeated.
        source_.reset();
    }
    last_ = std::make_pair(offset, result);
    co_return result;
}

void FileOffers::cancelDownload(const Uuid& id) {
    // A cancel for another id leaves the current download alone.
    if (transfer_ != id) return;
    source_.reset();
    transfer_.reset();
    last_.reset();
}

}  // namespace orvia
