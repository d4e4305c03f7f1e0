/*
 * Receives files from the phone over one channel at a time, saves them through the store and shows
 * them in the file manager. attach or attachShareOnly takes the channel; receive then spawns
 * receiveMessage, which hands offers, chunks and finishes to the store and answers with a receipt.
 * The phone must wait for that answer before its next message, which fileOperationInFlight
 * enforces. A saved file is published, remembered by its id and revealed at once or later through
 * revealUploads. endTransfer is the common way out for an idle channel, a closed one and the
 * session's end, while a failed message goes through failMessage.
 */
#include "session/topics/file_channel.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "base/constant_time.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/file_transfer.hpp"

namespace orvia {

namespace refusal {
constexpr const char* shareFileBusy = "Another file is being received.";
constexpr const char* fileNotAuthorized = "File transfer was not authorized";
constexpr const char* fileBusy = "Another file is being received";
}  // namespace refusal

namespace {
constexpr std::size_t maximumRevealedFiles = 10;
}  // namespace

FileChannel::FileChannel(Executor& main, const Clocks& clocks, std::unique_ptr<IncomingFiles> store,
                         std::unique_ptr<FileRevealer> revealer, bool revealReceivedFiles)
    : main_(main),
      clocks_(clocks),
      store_(std::move(store)),
      revealer_(std::move(revealer)),
      revealReceivedFiles_(revealReceivedFiles) {
    state_.fileActivity = clocks_.now();
}

bool FileChannel::holds(const Channel& channel) const {
    return state_.fileChannel && state_.fileChannel->id() == channel.id();
}

void FileChannel::attach(const std::string& token, const std::shared_ptr<Channel>& channel, bool authorized) {
    // Checked first, so a wrong token cannot end a completed transfer whose channel is still held.
    if (!tokenMatches(state_.fileToken, token) || !authorized) throw OrviaError::invalid(refusal::fileNotAuthorized);
    // A channel whose latest file is saved gives way to the new one; a channel that is held
    // without that makes the newcomer fail as busy.
    if (state_.fileCompleted) endTransfer();
    if (state_.fileChannel) throw OrviaError::invalid(refusal::fileBusy);
    take(channel);
    channel->send(MessageKind::attachFiles, {});
}

void FileChannel::attachShareOnly(const std::shared_ptr<Channel>& channel) {
    if (state_.fileCompleted) endTransfer();
    if (state_.fileChannel) throw OrviaError::invalid(refusal::shareFileBusy);
    take(channel);
    // The id marks this channel for the offer limit in receiveMessage, and the count starts over
    // with each share-only channel.
    state_.shareOnlyChannelID = channel->id();
    state_.shareFileCount = 0;
    channel->send(MessageKind::attachFiles, {});
}

void FileChannel::take(const std::shared_ptr<Channel>& channel) {
    state_.fileChannel = channel;
    state_.fileActivity = clocks_.now();
    if (links_.approve) links_.approve(*channel);
}

void FileChannel::endTransfer() {
    if (state_.fileChannel) {
        // The local copy keeps the channel alive past the reset, because the store is told by the
        // channel's id whose pending file to cancel.
        auto channel = state_.fileChannel;
        channel->close("Disconnected");
        state_.fileChannel.reset();
        store_->cancel(channel->id());
    }
    // Done even without a channel, so the host does not go on showing a file as being received.
    links_.publish(&HostState::receivingFile, false);
    state_.endTransfer();
}

void FileChannel::checkIdle(Date now) {
    if (!state_.fileChannel) return;
    const double idle = now.secondsSince(state_.fileActivity);
    // The time runs from the last message taken, when receive set fileActivity. While the store
    // still works on that message, the limit for operations applies instead of the idle one.
    // Reaching a limit exactly does not yet end the transfer.
    if (idle > (state_.fileOperationInFlight ? operationIdleSeconds : idleSeconds)) endTransfer();
}

void FileChannel::receive(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel) {
    // One operation at a time: a message during another ends the transfer.
    if (state_.fileOperationInFlight) {
        endTransfer();
        return;
    }
    // Set before the task is spawned, so a message that comes in before the task has run already
    // finds it.
    state_.fileOperationInFlight = true;
    state_.fileActivity = clocks_.now();
    spawn(main_, [weak = weak_from_this(), weakChannel = std::weak_ptr<Channel>(channel), kind, body] {
        return receiveMessage(weak, weakChannel, kind, body);
    });
}

void FileChannel::revealUploads(const Bytes& body) {
    const auto request = json::decode<FileReveal>(body);
    const auto& ids = request.ids;
    if (ids.empty() || ids.size() > maximumRevealedFiles) return;
    // The ids must differ, because a repeated id would find its path twice and still match the
    // count compared below.
    if (std::set<Uuid>(ids.begin(), ids.end()).size() != ids.size()) return;
    auto files = recentUploadURLs(ids);
    // All or nothing: with three ids of which one is unknown, two files are found and the request
    // is dropped without an answer.
    if (files.size() != ids.size()) return;
    links_.publish(&HostState::receivedFiles, std::move(files));
    if (revealReceivedFiles_) revealReceived();
}

void FileChannel::channelClosed(const Channel& channel) {
    if (holds(channel)) endTransfer();
}

void FileChannel::endSession(const SessionEnd& end) {
    if (end.stage != SessionEndStage::stopWork) return;
    // The pending reveal goes first, then the transfer, then the session's
    // token and uploads.
    cancelTask(state_.finderRevealTask);
    endTransfer();
    state_.forgetSession();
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
    std::optional<std::filesystem::path> saved;
};

}  // namespace

Task<void> FileChannel::receiveMessage(std::weak_ptr<FileChannel> topic, std::weak_ptr<Channel> channel,
                                       MessageKind kind, Bytes body) {
    IncomingFiles* files = nullptr;
    Uuid owner;
    {
        auto self = topic.lock();
        auto current = channel.lock();
        if (!self || !current || !self->holds(current)) co_return;
        files = self->store_.get();
        // The id stands in for the channel in the calls to the store, so no channel reference has
        // to be held across the waits.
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
                Task<FileReceipt> work;
                {
                    auto self = topic.lock();
                    auto current = channel.lock();
                    if (!self || !current) co_return;
                    if (self->state_.shareOnlyChannelID && *self->state_.shareOnlyChannelID == owner) {
                        // This counts offers, not saved files: the tenth finds 9 and passes, the
                        // eleventh finds 10 and is refused. An offer that fails further down has
                        // still used up its place.
                        if (self->state_.shareFileCount >= shareFileLimit) throw OrviaError::invalid(shareLimitText);
                        ++self->state_.shareFileCount;
                    }
                    auto offer = json::decode<FileOffer>(body);
                    id = offer.id;
                    self->state_.fileCompleted = false;
                    // When this is set, the finished file is only published and remembered, and
                    // showing it is left to a later revealUploads with the ids of the batch.
                    self->state_.fileRevealAfterBatch = offer.revealAfterBatch.value_or(false);
                    current->sendValue(MessageKind::downloadsStatus, DownloadsStatus{DownloadsStatus::State::checking});
                    work = files->begin(std::move(offer), owner);
                }
                step.receipt = co_await std::move(work);
                if (auto current = channel.lock()) {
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
        failure = std::current_exception();
    }

    auto self = topic.lock();
    auto current = channel.lock();
    if (!self || !current) {
        // The store outlives neither; a pending file of a channel that is gone
        // is thrown away with the store or by the channel's end.
        co_return;
    }
    if (failure) {
        self->failMessage(current, id, failure);
        co_return;
    }
    if (!self->holds(current)) {
        // Ended meanwhile: nothing is answered, the pending file goes.
        self->store_->cancel(owner);
        self->finishOperation(current);
        co_return;
    }
    // True after an offer or a chunk, false after a finish, which is the only step that fills in a
    // saved path.
    self->links_.publish(&HostState::receivingFile, !step.saved.has_value());
    if (step.saved) {
        self->links_.publish(&HostState::receivedFiles, std::vector<std::filesystem::path>{*step.saved});
        self->state_.fileCompleted = true;
        // The newest stands last, so trimming from the front drops the oldest: an eleventh upload
        // pushes out the first. The limit equals the number of ids revealUploads accepts, so a
        // full batch can still be found.
        self->state_.recentUploads.emplace_back(id, *step.saved);
        while (self->state_.recentUploads.size() > recentUploadLimit) self->state_.recentUploads.erase(self->state_.recentUploads.begin());
        if (self->revealReceivedFiles_ && !self->state_.fileRevealAfterBatch) self->revealReceived();
    }
    current->sendValue(MessageKind::fileReceipt, step.receipt);
    self->finishOperation(current);
}

void FileChannel::failMessage(const std::shared_ptr<Channel>& channel, const Uuid& id, std::exception_ptr failure) {
    // The pending file goes even when the channel is no longer held; only the messages to the
    // phone depend on that.
    store_->cancel(channel->id());
    if (!holds(channel)) {
        finishOperation(channel);
        return;
    }
    links_.publish(&HostState::receivingFile, false);
    std::string text = saveFailedText;
    try {
        std::rethrow_exception(failure);
    } catch (const DownloadsAccessError& error) {
        // Denied access is told apart from other failures: the phone gets this status first, and
        // the receipt carries the error's own text.
        channel->sendValue(MessageKind::downloadsStatus, DownloadsStatus{DownloadsStatus::State::denied});
        text = error.what();
    } catch (const std::exception& error) {
        // Only the fixed text reaches the phone.
        log_.error(std::string("File transfer failed: ") + error.what());
    } catch (...) {
        log_.error("File transfer failed");
    }
    channel->sendValue(MessageKind::fileReceipt, FileReceipt{id, 0, std::nullopt, text});
    // The close is left to the callback of this send, so that it does not overtake the receipt and
    // the stop.
    channel->send(MessageKind::stop, {}, [weak = std::weak_ptr<Channel>(channel)] { closeAfterStop(weak); });
    finishOperation(channel);
}

void FileChannel::closeAfterStop(const std::weak_ptr<Channel>& channel) {
    if (auto current = channel.lock()) current->close("Disconnected");
}

void FileChannel::finishOperation(const std::shared_ptr<Channel>& channel) {
    // A late operation of an earlier channel must leave the flag alone, as it may now belong to a
    // message on the channel that took its place.
    if (holds(channel)) state_.fileOperationInFlight = false;
}

std::vector<std::filesystem::path> FileChannel::recentUploadURLs(const std::vector<Uuid>& ids) const {
    std::vector<std::filesystem::path> files;
    // The files come back in the order of the ids. An unknown id is skipped, which the caller
    // notices by the shorter list.
    for (const auto& id : ids) {
        for (const auto& [upload, file] : state_.recentUploads) {
            if (upload == id) {
                files.push_back(file);
                break;
            }
        }
    }
    return files;
}

void FileChannel::revealReceived() {
    std::vector<std::filesystem::path> files;
    // Works from the published list, so a single saved file and a batch from revealUploads are
    // shown the same way.
    for (const auto& file : links_.publish.state().receivedFiles) {
        std::error_code error;
        // With the error code passed in, a path that cannot be checked counts as missing instead
        // of throwing.
        if (std::filesystem::exists(file, error)) files.push_back(file);
    }
    // Nothing left to show: a running reveal goes on undisturbed.
    if (files.empty()) return;
    if (state_.finderRevealTask.valid()) state_.finderRevealTask.cancel();
    state_.finderRevealTask = spawn(main_, [weak = weak_from_this(), files = std::move(files)]() mutable {
        return reveal(weak, std::move(files));
    });
}

Task<void> FileChannel::reveal(std::weak_ptr<FileChannel> topic, std::vector<std::filesystem::path> files) {
    // The file manager opens its window, selects the files and comes to the
    // front in one request. Nothing is reported: a file manager that cannot
    // be reached is only noted.
    Task<void> request;
    {
        auto self = topic.lock();
        if (!self || !self->revealer_) co_return;
        // The request is made under a strong reference that ends before the wait, so a slow file
        // manager does not keep the topic alive.
        request = self->revealer_->showItems(std::move(files));
    }
    try {
        co_await std::move(request);
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        if (auto self = topic.lock()) self->log_.notice(std::string("Could not show the received files: ") + error.what());
    }
}

}  // namespace orvia
