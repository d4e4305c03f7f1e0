// The host model's file-channel state: the end of a transfer, the handling of
// each file-channel message, and the files received in this session.
#include "session/host_model.hpp"

#include <exception>

#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/file_transfer.hpp"

namespace orvia {

// Without a channel the published state and the transfer state are still reset, so it can be
// called at any time on `main_`.
void HostModel::endFileTransfer() {
    ORVIA_ASSERT_ON(main_);
    if (files_.fileChannel) {
        // The local copy keeps the channel usable after the field is reset, as its id is needed to
        // cancel the pending file. With the field empty, an operation still waiting finds its
        // channel no longer current and sends no receipt.
        auto channel = files_.fileChannel;
        channel->close("Disconnected");
        files_.fileChannel.reset();
        cancelIncomingFile(channel);
    }
    publish(&HostState::receivingFile, false);
    files_.endTransfer();
}

void HostModel::handleFileChannelMessage(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel) {
    // One operation at a time: a message during another ends the transfer.
    if (files_.fileOperationInFlight) {
        endFileTransfer();
        return;
    }
    // Set before the spawn, so a message handled before the task has even started already counts
    // as overlapping. `finishFileOperation` clears it once the answer has been sent.
    files_.fileOperationInFlight = true;
    files_.fileActivity = now();
    // Only weak references go into the task, and the body is copied because the caller's reference
    // need not outlast this call.
    spawn(main_, [weak = weak_from_this(), weakChannel = std::weak_ptr<Channel>(channel), kind, body] {
        return receiveFileMessage(weak, weakChannel, kind, body);
    });
}

namespace {

constexpr const char* saveFailedText =
    "Couldn\u2019t save this file to Downloads. Check available space and folder access, then try again.";
constexpr const char* shareLimitText = "Share up to 10 files at a time.";
constexpr const char* unsupportedText = "Unsupported file transfer message";
constexpr std::size_t recentUploadLimit = 10;
constexpr std::int64_t shareFileLimit = 10;

// The outcome of one file-channel message, before it is answered.
struct FileStep {
    FileReceipt receipt;
    // Filled by `fileFinish` alone. Its presence is what marks a file as complete when the step is
    // answered.
    std::optional<std::filesystem::path> saved;
};

}  // namespace

// Runs in three stages: check that the channel is still current, do the work for the kind, then
// look up model and channel again and answer. Errors of the middle stage are carried to the last
// one, where the channel is available for the reply.
Task<void> HostModel::receiveFileMessage(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel,
                                         MessageKind kind, Bytes body) {
    IncomingFiles* files = nullptr;
    Uuid owner;
    {
        auto self = model.lock();
        auto current = channel.lock();
        // The task starts later than the message that spawned it, so the transfer may have ended
        // or moved to another channel by now.
        if (!self || !current || !same(current, self->files_.fileChannel)) co_return;
        files = self->incomingFiles_.get();
        // Incoming files are filed under the channel's id, which stays usable across the waits
        // when the channel itself is not held.
        owner = current->id();
    }

    // The receipt's id until a record has been decoded.
    Uuid id = Uuid::random();
    FileStep step;
    std::exception_ptr failure;
    try {
        // Every wait below holds neither the model nor the channel: they are
        // looked up again afterwards.
        switch (kind) {
            case MessageKind::fileOffer: {
                // The task is made inside the block, where model and channel are locked, and
                // awaited outside it, after both locks have been released.
                Task<FileReceipt> work;
                {
                    auto self = model.lock();
                    auto current = channel.lock();
                    if (!self || !current) co_return;
                    // The limit applies to the share-only channel, not to a controller's files.
                    // The tenth offer finds a count of 9 and raises it to 10; the eleventh finds
                    // 10 and throws. Counting comes before decoding, so an offer that fails later
                    // has still used up a place.
                    if (self->files_.shareOnlyChannelID && *self->files_.shareOnlyChannelID == owner) {
                        if (self->files_.shareFileCount >= shareFileLimit) throw OrviaError::invalid(shareLimitText);
                        ++self->files_.shareFileCount;
                    }
                    auto offer = json::decode<FileOffer>(body);
                    // Taken over before the offer is moved away, so that a receipt for a later
                    // failure names the right file. The chunk and finish cases do the same.
                    id = offer.id;
                    self->files_.fileCompleted = false;
                    self->files_.fileRevealAfterBatch = offer.revealAfterBatch.value_or(false);
                    current->sendValue(MessageKind::downloadsStatus, DownloadsStatus{DownloadsStatus::State::checking});
                    work = files->begin(std::move(offer), owner);
                }
                step.receipt = co_await std::move(work);
                if (auto current = channel.lock()) {
                    // Sent only when `begin` succeeded. If it throws, the phone's last status
                    // stays `checking`, unless `failFileMessage` follows it with `denied`.
                    current->sendValue(MessageKind::downloadsStatus,
                                       DownloadsStatus{DownloadsStatus::State::available});
                }
                break;
            }
            case MessageKind::fileChunk: {
                auto chunk = json::decode<FileChunk>(body);
                id = chunk.id;
                step.receipt = co_await files->append(std::move(chunk), owner);
                break;
            }
            case MessageKind::fileFinish: {
                auto finish = json::decode<FileFinish>(body);
                id = finish.id;
                auto saved = co_await files->finish(std::move(finish), owner);
                step.receipt = std::move(saved.receipt);
                step.saved = std::move(saved.url);
                break;
            }
            default:
                throw OrviaError::invalid(unsupportedText);
        }
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        // Kept rather than handled on the spot, because the reply needs the model and channel
        // locked again. `failFileMessage` rethrows it to tell the error types apart.
        failure = std::current_exception();
    }

    auto self = model.lock();
    auto current = channel.lock();
    if (!self || !current) {
        // The store outlives neither; a pending file of a channel that is gone
        // is thrown away with the store or by the channel's end.
        co_return;
    }
    if (failure) {
        self->failFileMessage(current, id, failure);
        co_return;
    }
    if (!same(current, self->files_.fileChannel)) {
        // Ended meanwhile: nothing is answered, the pending file goes.
        self->incomingFiles_->cancel(owner);
        self->finishFileOperation(current);
        co_return;
    }
    // True after an offer or a chunk, as more is to come, and false once a finish has produced a
    // saved file.
    self->publish(&HostState::receivingFile, !step.saved.has_value());
    if (step.saved) {
        // The published list is replaced and holds just the newest file, while `recentUploads`
        // gathers them by id. That list drops its oldest entry beyond ten, so an eleventh upload
        // pushes out the first.
        self->publish(&HostState::receivedFiles, std::vector<std::filesystem::path>{*step.saved});
        self->files_.fileCompleted = true;
        self->files_.recentUploads.emplace_back(id, *step.saved);
        while (self->files_.recentUploads.size() > recentUploadLimit) self->files_.recentUploads.erase(self->files_.recentUploads.begin());
        // An offer that asked for revealing after the batch holds this back; otherwise each
        // finished file is shown at once.
        if (self->revealReceivedFiles_ && !self->files_.fileRevealAfterBatch) self->revealReceivedFiles();
    }
    current->sendValue(MessageKind::fileReceipt, step.receipt);
    self->finishFileOperation(current);
}

// The pending file is cancelled first, whether or not the channel is still current, but only a
// current channel gets an answer. The order of the replies matters: the receipt with the error,
// then `stop`, then the close.
void HostModel::failFileMessage(const std::shared_ptr<Channel>& channel, const Uuid& id, std::exception_ptr failure) {
    incomingFiles_->cancel(channel->id());
    if (!same(channel, files_.fileChannel)) {
        finishFileOperation(channel);
        return;
    }
    publish(&HostState::receivingFile, false);
    std::string text = saveFailedText;
    try {
        // Rethrown to sort the error by type. The access error is handled ahead of the general
        // case so that it keeps its own text and the `denied` status.
        std::rethrow_exception(failure);
    } catch (const DownloadsAccessError& error) {
        channel->sendValue(MessageKind::downloadsStatus, DownloadsStatus{DownloadsStatus::State::denied});
        text = error.what();
    } catch (const std::exception& error) {
        // Only the fixed text reaches the phone.
        log_.error(std::string("File transfer failed: ") + error.what());
    } catch (...) {
        log_.error("File transfer failed");
    }
    channel->sendValue(MessageKind::fileReceipt, FileReceipt{id, 0, std::nullopt, text});
    // The close waits for the callback of `stop`; closing right here could cut off the messages
    // just queued. The weak reference keeps the callback from holding the channel alive.
    channel->send(MessageKind::stop, {}, [weak = std::weak_ptr<Channel>(channel)] { closeAfterStop(weak); });
    finishFileOperation(channel);
}

void HostModel::closeAfterStop(const std::weak_ptr<Channel>& channel) {
    if (auto current = channel.lock()) current->close("Disconnected");
}

// A channel that is no longer current leaves the flag alone, since by then it may belong to an
// operation on the channel that replaced it.
void HostModel::finishFileOperation(const std::shared_ptr<Channel>& channel) {
    if (same(channel, files_.fileChannel)) files_.fileOperationInFlight = false;
}

void HostModel::cancelIncomingFile(const std::shared_ptr<Channel>& channel) { incomingFiles_->cancel(channel->id()); }

// The result follows the order of the ids asked for and skips unknown ones, so it can be shorter:
// B, X, A with X unknown gives the files of B and A. An id given twice yields its file twice.
std::vector<std::filesystem::path> HostModel::recentUploadURLs(const std::vector<Uuid>& ids) const {
    std::vector<std::filesystem::path> files;
    for (const auto& id : ids) {
        for (const auto& [upload, file] : files_.recentUploads) {
            if (upload == id) {
                files.push_back(file);
                break;
            }
        }
    }
    return files;
}

void HostModel::revealReceivedFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& file : state_.receivedFiles) {
        std::error_code error;
        // The `error_code` form does not throw for a file that cannot be examined; such a file is
        // left out as if it were gone.
        if (std::filesystem::exists(file, error)) files.push_back(file);
    }
    // Nothing left to show: a running reveal goes on undisturbed.
    if (files.empty()) return;
    // An earlier reveal is cancelled before its handle is overwritten, so the newest request is
    // the one that goes on.
    if (files_.finderRevealTask.valid()) files_.finderRevealTask.cancel();
    files_.finderRevealTask = spawn(main_, [weak = weak_from_this(), files = std::move(files)]() mutable {
        return revealInFinder(weak, std::move(files));
    });
}

// The request is created while the model is locked and awaited without it, so a slow file manager
// does not keep the model alive. Cancellation by a newer reveal is passed on and not logged as a
// failure.
Task<void> HostModel::revealInFinder(std::weak_ptr<HostModel> model, std::vector<std::filesystem::path> files) {
    // The file manager opens its window, selects the files and comes to the
    // front in one request. Nothing is reported: a file manager that cannot
    // be reached is only noted.
    Task<void> request;
    {
        auto self = model.lock();
        if (!self || !self->fileRevealer_) co_return;
        request = self->fileRevealer_->showItems(std::move(files));
    }
    try {
        co_await std::move(request);
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        if (auto self = model.lock()) self->log_.notice(std::string("Could not show the received files: ") + error.what());
    }
}

}  // namespace orvia
