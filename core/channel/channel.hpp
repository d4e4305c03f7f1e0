#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.hpp"
#include "base/executor.hpp"
#include "base/uuid.hpp"
#include "core/channel/connection.hpp"
#include "core/channel/pointer_write_buffer.hpp"
#include "core/input/input_command.hpp"
#include "core/json/json.hpp"
#include "core/records/failure.hpp"
#include "core/wire/frame.hpp"
#include "core/wire/wire_message.hpp"

namespace orvia {

// Close reasons that a channel produces by itself.
namespace channel_reason {
inline constexpr std::string_view peerIdentityMissing = "Peer identity missing.";
inline constexpr std::string_view disconnected = "Disconnected";
inline constexpr std::string_view rateExceeded = "Message rate exceeded.";
inline constexpr std::string_view backlogExceeded =
    "Live video could not keep up with this connection. Reconnect to resume.";
inline constexpr std::string_view tooSlow = "Connection is too slow. Reconnect with a better network.";
inline constexpr std::string_view pairingNotVerified = "Orvia could not verify this pairing. Pair again on your Mac.";
}  // namespace channel_reason

// One framed, pinned TLS connection to a peer. It turns the byte stream into
// WireMessages and back, learns the peer's pin when the connection becomes
// ready, enforces the receive rate, the send backlog and the send-progress
// watchdog, coalesces pointer moves, and reports through five optional
// callbacks. All of its state lives on its own serial queue
// ("dev.orvia.channel"); every callback runs there, one at a time.
//
// Shared-owned: create with Channel::create. Work handed to the queue and
// handlers handed to the connection hold the channel weakly, so a channel that
// its owner released stops reacting (and cancels its connection).
class Channel final : public std::enable_shared_from_this<Channel> {
public:
    using ReadyCallback = std::function<void()>;
    using MessageCallback = std::function<void(WireMessage message)>;
    using CloseCallback = std::function<void(const std::string& reason)>;
    using ViabilityCallback = std::function<void(bool viable)>;
    using BetterPathCallback = std::function<void()>;
    using SendCompletion = std::function<void()>;

    static constexpr const char* queueLabel = "dev.orvia.channel";
    static constexpr std::size_t receiveLimit = receiveChunkLimit;  // bytes asked per receive
    static constexpr int messagesPerWindow = 600;                // the 601st closes
    static constexpr double receiveWindowSeconds = 1.0;
    static constexpr std::size_t sendBacklogLimit = 8'388'608;   // pending bytes, inclusive
    static constexpr double watchdogInterval = 1.0;
    static constexpr double progressLimitSeconds = 5.0;          // more closes

    // A channel on `connection` (handed in unstarted) with a new queue of the
    // connection's own network. Starts nothing.
    static std::shared_ptr<Channel> create(std::shared_ptr<Connection> connection);
    // The same on a queue of the caller's choice (tests: a manual executor).
    static std::shared_ptr<Channel> create(std::shared_ptr<Connection> connection, std::shared_ptr<Executor> queue);

    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    const Uuid& id() const { return id_; }
    const std::shared_ptr<Connection>& connection() const { return connection_; }
    Executor& queue() const { return *queue_; }
    // The pin of the peer's own certificate; absent until ready.
    std::optional<std::string> peerPin() const;

    // Callbacks: settable and clearable (with an empty function) at any time,
    // from any thread. All are dropped when the channel closes, and callbacks
    // set after that are dropped at once.
    void setOnReady(ReadyCallback callback);
    void setOnMessage(MessageCallback callback);
    void setOnClose(CloseCallback callback);
    void setOnViabilityChanged(ViabilityCallback callback);
    void setOnBetterPath(BetterPathCallback callback);

    // Installs the connection's handlers, starts the connection on the queue
    // and starts the watchdog. Called once, after the callbacks are set.
    void start();

    // Queues one message; returns at once (the frame is built on the
    // caller's thread, everything else happens on the queue, in the order of
    // the calls from one thread). The completion runs on the queue
    // exactly once: when the network has processed the frame, or at once when
    // it was not sent (closed channel, refused frame, backlog), including for
    // frames still queued when the channel closes or is released.
    void send(MessageKind kind, Bytes body, SendCompletion completion = {});

    // Encodes `record` by the JSON rules on the caller's thread and sends it;
    // an encoding failure closes the channel with the encoder's description.
    template <class T>
    void sendValue(MessageKind kind, const T& record) {
        Bytes body;
        try {
            body = json::encodeBytes(record);
        } catch (const std::exception& error) {
            close(closeReason(error));
            return;
        }
        send(kind, std::move(body));
    }

    // Sends an input command as `input`, coalescing pointer moves.
    void sendInput(const InputCommand& command);

    // True while a send or input command handed to send, sendValue, fail or
    // sendInput has not yet reached the queue. Any thread; a false answer
    // read on the queue means every such call made before it is already in
    // the connection's hands.
    bool sendsQueued() const { return sendsQueued_.load() > 0; }

    // On the queue only: frames `body` and hands it to the connection at
    // once, ahead of sends still on their way to the queue. Work that runs on
    // the queue answers with it in the place where it reads a message.
    void sendFromQueue(MessageKind kind, const Bytes& body);

    // Sends `failure` {message, code} and closes with `message` once that send
    // completes; closes at once when the record cannot be encoded.
    void fail(const std::string& message, std::optional<Failure::Code> code = std::nullopt);

    // Closes the channel with `reason`. Any thread, any number of times: only
    // the first reason reaches onClose.
    void close(const std::string& reason);

    // The reason with which an error closes a channel.
    static std::string closeReason(const ConnectionError& error);
    static std::string closeReason(const std::exception& error);

private:
    Channel(std::shared_ptr<Connection> connection, std::shared_ptr<Executor> queue);

    // On the queue.
    void handleState(ConnectionState state, const std::optional<ConnectionError>& error);
    void receiveNext();
    void handleReceive(Bytes data, bool isComplete, const std::optional<ConnectionError>& error);
    // A frame, or the reason why the body could not be framed.
    using Framed = std::variant<Bytes, std::string>;
    static Framed frame(MessageKind kind, const Bytes& body);
    void sendOnQueue(Framed framed, SendCompletion completion);
    void sendInputOnQueue(const InputCommand& command);
    void armWatchdog();
    void checkProgress();
    void closeOnQueue(const std::string& reason);
    double now() const;

    template <class F>
    std::shared_ptr<const F> callback(const std::shared_ptr<const F>& slot) const;
    template <class F>
    void setCallback(std::shared_ptr<const F>& slot, F callback);

    const Uuid id_;
    const std::shared_ptr<Connection> connection_;

    mutable std::mutex callbackLock_;  // guards the five callbacks, peerPin_ and callbacksDropped_
    std::shared_ptr<const ReadyCallback> onReady_;
    std::shared_ptr<const MessageCallback> onMessage_;
    std::shared_ptr<const CloseCallback> onClose_;
    std::shared_ptr<const ViabilityCallback> onViabilityChanged_;
    std::shared_ptr<const BetterPathCallback> onBetterPath_;
    std::optional<std::string> peerPin_;
    bool callbacksDropped_ = false;

    const std::shared_ptr<Executor> queue_;
    // Calls of send and sendInput whose work has not run on the queue yet.
    std::atomic<int> sendsQueued_{0};

    // Touched only on the queue. Times are seconds of uptime: a change of the
    // wall clock neither opens a receive window early nor trips the watchdog.
    PointerWriteBuffer pointerWrites_;
    MessageReader reader_;
    bool closed_ = false;
    std::size_t pending_ = 0;
    int receivedCount_ = 0;
    double receiveWindow_;
    std::optional<double> lastSendProgress_;
    std::optional<TimerId> timer_;
    double nextTick_ = 0;
    bool started_ = false;
};

}  // namespace orvia
