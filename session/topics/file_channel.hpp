#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/date.hpp"
#include "base/executor.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "core/wire/message_kind.hpp"
#include "files/incoming_files_port.hpp"
#include "session/ports/file_revealer.hpp"
#include "session/state/file_channel_state.hpp"
#include "session/topics/session_topic.hpp"
#include "session/topics/state_publisher.hpp"

namespace orvia {

// The file channel, one topic of the remote session: the token that the
// welcome hands out, the channel it attaches (or a share-only channel
// without one), the offers, chunks and finishes answered through the
// received-file store one at a time, the files received (`receivingFile`,
// `receivedFiles`) and the newest uploads, which the phone may ask to be
// shown in the file manager. It owns the store and the file manager's port.
//
// Main executor only. Its tasks hold it weakly and, after each wait, check
// again that their channel is still the file channel.
class FileChannel final : public SessionTopic, public std::enable_shared_from_this<FileChannel> {
public:
    static constexpr double idleSeconds = 30.0;
    static constexpr double operationIdleSeconds = 120.0;

    // What the topic asks of the rest of the host, bound by the owner.
    struct Links {
        StatePublisher publish;
        // Gives the channel its role.
        std::function<void(const Channel&)> approve;
    };

    FileChannel(Executor& main, const Clocks& clocks, std::unique_ptr<IncomingFiles> store,
                std::unique_ptr<FileRevealer> revealer, bool revealReceivedFiles);
    FileChannel(const FileChannel&) = delete;
    FileChannel& operator=(const FileChannel&) = delete;
    void setLinks(Links links) { links_ = std::move(links); }

    // The token that attaches the controller's file channel; the welcome
    // hands it out.
    void setToken(std::optional<std::string> token) { state_.fileToken = std::move(token); }
    const std::optional<std::string>& token() const { return state_.fileToken; }

    // `attachFiles` with `token`; `authorized` says whether the phone is
    // paired and controls. Throws the refusal for the phone.
    void attach(const std::string& token, const std::shared_ptr<Channel>& channel, bool authorized);
    // `shareHello` of a phone allowed to share files. Throws the refusal.
    void attachShareOnly(const std::shared_ptr<Channel>& channel);
    bool holds(const Channel& channel) const;
    // A message on the file channel: one operation at a time.
    void receive(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel);
    // The controller's `revealFiles`: a known batch of this session's
    // uploads becomes `receivedFiles` and is shown, if showing is on.
    void revealUploads(const Bytes& body);
    // Shows the received files in the file manager.
    void revealReceived();

    // Ends the file channel and the file being received, if any.
    void endTransfer();
    // The health clock: an idle channel ends.
    void checkIdle(Date now);

    void channelClosed(const Channel& channel) override;
    void endSession(const SessionEnd& end) override;

    const std::shared_ptr<Channel>& channel() const { return state_.fileChannel; }
    bool operationInFlight() const { return state_.fileOperationInFlight; }
    // Whether the channel's last file was saved.
    bool completed() const { return state_.fileCompleted; }
    const std::optional<Uuid>& shareOnlyChannel() const { return state_.shareOnlyChannelID; }
    Date lastActivity() const { return state_.fileActivity; }
    const std::vector<std::pair<Uuid, std::filesystem::path>>& recentUploads() const { return state_.recentUploads; }

private:
    static Task<void> receiveMessage(std::weak_ptr<FileChannel> topic, std::weak_ptr<Channel> channel,
                                     MessageKind kind, Bytes body);
    // The error path: the error receipt, `stop`, then the close.
    void failMessage(const std::shared_ptr<Channel>& channel, const Uuid& id, std::exception_ptr failure);
    static void closeAfterStop(const std::weak_ptr<Channel>& channel);
    void finishOperation(const std::shared_ptr<Channel>& channel);
    void take(const std::shared_ptr<Channel>& channel);
    std::vector<std::filesystem::path> recentUploadURLs(const std::vector<Uuid>& ids) const;
    static Task<void> reveal(std::weak_ptr<FileChannel> topic, std::vector<std::filesystem::path> files);
    bool holds(const std::shared_ptr<Channel>& channel) const { return channel && holds(*channel); }

    Executor& main_;
    const Clocks& clocks_;
    std::unique_ptr<IncomingFiles> store_;
    std::unique_ptr<FileRevealer> revealer_;
    const bool revealReceivedFiles_;
    Links links_;
    FileChannelState state_;
    Logger log_{"Session"};
};

}  // namespace orvia
