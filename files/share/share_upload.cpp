/*
 * Sends files to a peer over two connections in turn: the first one asks for a port, the second
 * one carries the files. Incoming messages are posted to the main executor, pass into a
 * MessageStream and are picked up by awaitReply, so the upload reads as a plain sequence of sends
 * and waits. One active channel id, one stream and one deadline describe the current connection;
 * `listen` replaces them and `cancel` clears them. Each offer, chunk and finish must be answered
 * by a matching receipt before the next step.
 */
#include "files/share/share_upload.hpp"

#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"
#include "core/records/failure.hpp"
#include "core/records/file_transfer.hpp"
#include "core/records/handshake.hpp"
#include "files/outgoing_file.hpp"

namespace orvia {

namespace {

constexpr const char* disconnected = "Disconnected";

std::exception_ptr failureWith(std::string_view text) {
    return std::make_exception_ptr(OrviaError::invalid(std::string(text)));
}

}  // namespace

// `upload` and the callbacks need shared_from_this and weak_from_this, which work only on an
// object that a shared_ptr owns.
std::shared_ptr<ShareUpload> ShareUpload::create(Executor& main, std::shared_ptr<Transport> transport) {
    return std::shared_ptr<ShareUpload>(new ShareUpload(main, std::move(transport)));
}

ShareUpload::ShareUpload(Executor& main, std::shared_ptr<Transport> transport)
    : main_(main), transport_(std::move(transport)) {}

// A running upload holds a reference to this object, so none is waiting on the stream by now.
ShareUpload::~ShareUpload() {
    if (deadline_) main_.cancel(*deadline_);
    for (const auto& channel : channels_) channel->close(disconnected);
}

bool ShareUpload::idle() const { return channels_.empty() && !deadline_ && !events_ && !activeChannelID_; }

// The task gets its own reference to this object, which keeps it alive until the upload ends.
// `identity` is passed by reference and must outlive the task.
Task<void> ShareUpload::upload(std::vector<std::filesystem::path> files, PeerRecord mac,
                               const LocalIdentity& identity, Progress progress) {
    return run(shared_from_this(), std::move(files), std::move(mac), identity, std::move(progress));
}

Task<void> ShareUpload::run(std::shared_ptr<ShareUpload> self, std::vector<std::filesystem::path> files,
                            PeerRecord mac, const LocalIdentity& identity, Progress progress) {
    // Refused before anything is touched: no connection, no earlier upload ended.
    if (files.empty() || files.size() > maximumFiles || mac.host.empty() || mac.requiresPairing.value_or(false))
        throw OrviaError::invalid(std::string(pairFirstText));

    // Ends an earlier upload of this object, whose wait then fails with TaskCancelled.
    self->cancel();
    std::exception_ptr failure;
    try {
        // The control connection only asks for the video port.
        std::shared_ptr<MessageStream> stream;
        auto control = self->open(mac.host, mac.port, mac.pin, identity, stream);
        const auto welcome = (co_await self->awaitReply(MessageKind::welcome, stream)).decode<Welcome>();

        // The data connection goes to the very address that the control
        // connection reached (an IPv6 scope included), not to a name that
        // might resolve elsewhere.
        std::string dataHost = mac.host;
        if (auto endpoint = control->connection()->remoteEndpoint(); endpoint && !endpoint->host.empty())
            dataHost = endpoint->host;

        // The stream and the close callback are let go before the channel is closed, so this
        // intended close is not reported as a failure of the upload.
        self->events_.reset();
        self->stopDeadline();
        control->setOnClose({});
        control->close(disconnected);
        self->channels_.clear();
        control.reset();

        // Must present the same pin as the control connection. `stream` now stands for the new
        // channel's messages.
        auto data = self->open(dataHost, welcome.videoPort, mac.pin, identity, stream);
        co_await self->awaitReply(MessageKind::attachFiles, stream);

        // Progress counts files from 1, while the vector is indexed from 0.
        const auto count = static_cast<std::int64_t>(files.size());
        for (std::int64_t index = 1; index <= count; ++index) {
            co_await self->sendFile(files[static_cast<std::size_t>(index - 1)], data, stream, index, count,
                                    progress);
        }
        // Nothing more is sent: no `stop`, no reveal. Closing says it all.
        self->cancel();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    self->cancel();
    std::rethrow_exception(failure);
}

// Sends one file in lockstep: offer, chunks, finish, with a receipt awaited after each. An empty
// file has no chunks and goes straight from the offer to the finish.
Task<void> ShareUpload::sendFile(const std::filesystem::path& url, const std::shared_ptr<Channel>& channel,
                                 const std::shared_ptr<MessageStream>& stream, std::int64_t index,
                                 std::int64_t count, const Progress& progress) {
    auto report = [&](double fraction) {
        if (progress) progress(index, count, fraction);
    };

    // Named rather than a temporary inside the co_await: what it holds is
    // destroyed exactly once.
    auto openFile = [url] { return std::make_shared<OutgoingFile>(url, Uuid::random()); };
    // Opening touches the file system, so it runs on `files_`. No root is given, so the file is
    // opened by its path.
    auto file = co_await runOn(files_, std::move(openFile));
    const FileOffer offer = file->offer();
    report(0.0);

    channel->sendValue(MessageKind::fileOffer, offer);
    auto receipt = co_await awaitReceipt(stream);
    // The offer is accepted when the receipt names this transfer and counts 0 bytes received.
    if (receipt.id != offer.id || receipt.received != 0) throw OrviaError::invalid(std::string(notAcceptedText));

    for (;;) {
        auto chunk = co_await file->nextChunk();
        if (!chunk) break;
        // The total the receipt must confirm: a chunk of 500 bytes at offset 1000 needs a receipt
        // of 1500.
        const std::int64_t sent = chunk->offset + static_cast<std::int64_t>(chunk->data.size());
        // An encoding failure closes the channel with its description, which
        // the wait below then reports.
        channel->sendValue(MessageKind::fileChunk, *chunk);
        receipt = co_await awaitReceipt(stream);
        if (receipt.id != offer.id || receipt.received != sent)
            throw OrviaError::invalid(std::string(interruptedText));
        report(offer.size == 0 ? 1.0 : static_cast<double>(receipt.received) / static_cast<double>(offer.size));
        co_await sleepFor(chunkPauseSeconds, ClockKind::uptime);
    }

    const FileFinish finish = co_await file->finish();
    channel->sendValue(MessageKind::fileFinish, finish);
    receipt = co_await awaitReceipt(stream);
    // The finish is confirmed only by the full size together with the name under which the file
    // was saved.
    if (receipt.id != offer.id || receipt.received != offer.size || !receipt.savedName)
        throw OrviaError::invalid(std::string(notConfirmedText));
    report(1.0);
}

std::shared_ptr<Channel> ShareUpload::open(const std::string& host, std::uint16_t port, const std::string& pin,
                                           const LocalIdentity& identity, std::shared_ptr<MessageStream>& stream) {
    // Exact text equality: a pin that differs in letter case is another pin.
    auto connection =
        transport_->connect(host, port, identity, [pin](const std::string& peer) { return peer == pin; });
    auto channel = Channel::create(std::move(connection));
    // The callbacks are set before `start`, so that no early message or close is missed.
    stream = listen(channel);
    // Holds the channel weakly, since a channel that owned its own callback's reference to itself
    // would never be freed.
    channel->setOnReady([weak = std::weak_ptr<Channel>(channel)] {
        if (auto current = weak.lock()) current->send(MessageKind::shareHello, {});
    });
    channel->start();
    return channel;
}

std::shared_ptr<MessageStream> ShareUpload::listen(const std::shared_ptr<Channel>& channel) {
    channels_.push_back(channel);
    // From here on, reports of any earlier channel are ignored, even those already posted.
    activeChannelID_ = channel->id();
    auto stream = std::make_shared<MessageStream>(bufferedMessages);
    events_ = stream;

    // Each report hops to the main executor, where a channel that is no
    // longer the active one (the control channel, a channel of an abandoned
    // upload) is no longer heard.
    Executor* main = &main_;
    std::weak_ptr<ShareUpload> weak = weak_from_this();
    std::weak_ptr<Channel> weakChannel = channel;
    // Each message from the active channel restarts the deadline, so the limit applies to the
    // silence between messages and not to the whole upload.
    channel->setOnMessage([main, weak, weakChannel](WireMessage message) {
        main->post([weak, weakChannel, message = std::move(message)]() mutable {
            auto self = weak.lock();
            auto current = weakChannel.lock();
            if (!self || !current || self->activeChannelID_ != current->id()) return;
            self->restartDeadline();
            if (self->events_) self->events_->yield(std::move(message));
        });
    });
    // The reason for closing becomes the stream's error. Messages already buffered are still
    // handed out before it.
    channel->setOnClose([main, weak, weakChannel](const std::string& reason) {
        main->post([weak, weakChannel, reason] {
            auto self = weak.lock();
            auto current = weakChannel.lock();
            if (!self || !current || self->activeChannelID_ != current->id()) return;
            if (self->events_) self->events_->finish(failureWith(reason));
        });
    });
    restartDeadline();
    return stream;
}

void ShareUpload::restartDeadline() {
    // The old timer is cancelled first, so at most one is pending.
    stopDeadline();
    deadline_ = main_.postAfter(replyLimitSeconds, ClockKind::uptime, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // This timer has fired, so its handle is forgotten; otherwise `idle` would still see a
        // pending deadline.
        self->deadline_.reset();
        if (self->events_) self->events_->finish(failureWith(noResponseText));
    });
}

void ShareUpload::stopDeadline() {
    if (auto deadline = std::exchange(deadline_, std::nullopt)) main_.cancel(*deadline);
}

// Clears the active id first, so reports still on their way are ignored. The members are emptied
// before the stream is finished and the channels are closed, so whatever that sets off finds them
// already cleared. Afterwards `idle` is true, and a second call has nothing left to end.
void ShareUpload::cancel() {
    activeChannelID_.reset();
    stopDeadline();
    if (auto events = std::exchange(events_, nullptr)) events->finish(std::make_exception_ptr(TaskCancelled()));
    for (const auto& channel : std::exchange(channels_, {})) channel->close(disconnected);
}

Task<WireMessage> ShareUpload::awaitReply(MessageKind kind, std::shared_ptr<MessageStream> stream) {
    for (;;) {
        std::optional<WireMessage> message;
        try {
            message = co_await stream->next();
        } catch (const MessageStream::Abandoned&) {
            // A wait that its task gave up ends like a stream that ended.
        }
        if (!message) throw OrviaError::invalid(std::string(endedText));
        // Any further wait of a cancelled task throws TaskCancelled.
        co_await checkCancelled();
        switch (message->kind) {
            case MessageKind::downloadsStatus:
                // A status message may arrive between replies; it is skipped and the wait goes on.
                continue;
            case MessageKind::failure:
                // The peer's own failure text becomes the error of the upload.
                throw OrviaError::invalid(message->decode<Failure>().message);
            default:
                break;
        }
        // Any other kind means that the two sides are out of step, so the upload ends rather than
        // skipping it.
        if (message->kind != kind) throw OrviaError::invalid(std::string(updateText));
        co_return std::move(*message);
    }
}

Task<FileReceipt> ShareUpload::awaitReceipt(std::shared_ptr<MessageStream> stream) {
    auto receipt = (co_await awaitReply(MessageKind::fileReceipt, std::move(stream))).decode<FileReceipt>();
    // An error in the receipt is reported before the caller compares ids and byte counts, so the
    // peer's reason is the one shown.
    if (receipt.error) throw OrviaError::invalid(*receipt.error);
    co_return receipt;
}

}  // namespace orvia
