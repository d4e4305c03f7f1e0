#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "core/channel/transport.hpp"
#include "core/identity/local_identity.hpp"
#include "core/records/file_transfer.hpp"
#include "core/records/peer_record.hpp"
#include "core/wire/message_kind.hpp"
#include "files/share/message_stream.hpp"

namespace orvia {

// The phone's side of sending files to a paired computer from the share menu.
//
// An upload uses two pinned TLS connections, one after the other: the first,
// to the computer's control port, only asks for the video port (`shareHello`
// answered by `welcome`); the second, to that port on the very address the
// first one reached, is a share-only file channel (`shareHello` answered by
// `attachFiles`) on which each file goes as an offer, its chunks and a
// finish. The transfer is stop-and-wait: nothing is sent before the answer to
// the previous message has arrived and passed its test, and each confirmed
// chunk is followed by a short pause, which bounds the load on the computer.
// Every message of the active channel restarts a 45 s no-answer limit.
//
// Threads: every member runs on the main executor given at creation, and
// `progress` is called there. A channel reports on its own queue; each report
// hops to the main executor, where only the active channel's are kept. The
// client's timers (the no-answer limit and the pause) follow that executor's
// clocks, so tests drive them on virtual time.
//
// Shared-owned: create with ShareUpload::create. Channels and timers reach
// the client weakly; an upload in progress holds it.
class ShareUpload final : public std::enable_shared_from_this<ShareUpload> {
public:
    // The current file (from 1), the number of files, and the fraction of the
    // current file that the computer has confirmed (0.0 to 1.0).
    using Progress = std::function<void(std::int64_t file, std::int64_t count, double fraction)>;

    static constexpr std::size_t maximumFiles = 10;
    static constexpr double replyLimitSeconds = 45;
    static constexpr double chunkPauseSeconds = 0.02;
    static constexpr std::size_t bufferedMessages = 4;

    static constexpr std::string_view pairFirstText = "Open Orvia and pair with this Mac first.";
    static constexpr std::string_view noResponseText =
        "The Mac did not respond. Make sure Orvia is open and both devices are on the same network.";
    static constexpr std::string_view endedText = "Share connection ended before delivery was confirmed.";
    static constexpr std::string_view updateText = "Update Orvia on your Mac to send from the Share menu.";
    static constexpr std::string_view notAcceptedText = "The Mac did not accept this file.";
    static constexpr std::string_view interruptedText = "Transfer interrupted. Check Downloads before retrying.";
    static constexpr std::string_view notConfirmedText = "Delivery was not confirmed. Check Downloads on the Mac.";

    // `main` runs the client; `transport` makes its connections.
    static std::shared_ptr<ShareUpload> create(Executor& main, std::shared_ptr<Transport> transport);

    ~ShareUpload();
    ShareUpload(const ShareUpload&) = delete;
    ShareUpload& operator=(const ShareUpload&) = delete;

    // Sends `files` (1 to 10, in order) to the computer of `mac` as the phone
    // of `identity`, which must stay alive until the task ends. Ends once
    // every file was confirmed as saved; fails with OrviaError (the texts
    // above, a channel's close reason or a refusal's message), an error of
    // OutgoingFile, a decoding error, or TaskCancelled. Called on the main
    // executor; one upload at a time per client (a new one ends the previous).
    Task<void> upload(std::vector<std::filesystem::path> files, PeerRecord mac, const LocalIdentity& identity,
                      Progress progress);

    // Abandons the running upload, which then fails with TaskCancelled: every
    // channel is closed with "Disconnected", the limit stops, the stream ends.
    void cancel();

    // For tests: whether the client holds a channel, a timer or a stream.
    bool idle() const;

private:
    ShareUpload(Executor& main, std::shared_ptr<Transport> transport);

    static Task<void> run(std::shared_ptr<ShareUpload> self, std::vector<std::filesystem::path> files, PeerRecord mac,
                          const LocalIdentity& identity, Progress progress);
    Task<void> sendFile(const std::filesystem::path& url, const std::shared_ptr<Channel>& channel,
                        const std::shared_ptr<MessageStream>& stream, std::int64_t index, std::int64_t count,
                        const Progress& progress);

    // A new channel to host:port that admits only a peer with exactly `pin`,
    // listened to and started; it says `shareHello` once ready.
    std::shared_ptr<Channel> open(const std::string& host, std::uint16_t port, const std::string& pin,
                                  const LocalIdentity& identity, std::shared_ptr<MessageStream>& stream);
    std::shared_ptr<MessageStream> listen(const std::shared_ptr<Channel>& channel);
    void restartDeadline();
    void stopDeadline();
    Task<WireMessage> awaitReply(MessageKind kind, std::shared_ptr<MessageStream> stream);
    // The next reply as a receipt; one that reports an error fails with it.
    Task<FileReceipt> awaitReceipt(std::shared_ptr<MessageStream> stream);

    Executor& main_;
    std::shared_ptr<Transport> transport_;
    // Opens files away from the main executor.
    SerialQueue files_{"dev.orvia.share-files"};

    std::vector<std::shared_ptr<Channel>> channels_;
    std::optional<TimerId> deadline_;
    std::optional<Uuid> activeChannelID_;
    std::shared_ptr<MessageStream> events_;
};

}  // namespace orvia
