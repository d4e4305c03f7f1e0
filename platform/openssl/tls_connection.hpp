#pragma once
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/channel/connection.hpp"
#include "platform/openssl/tls_context.hpp"

namespace orvia {

// A TLS context shared by every connection of one listener, or by one
// outbound connection. Takes ownership of `context`.
using SharedTlsContext = std::shared_ptr<asio::ssl::context>;
SharedTlsContext shareTlsContext(TlsContext context);

// The error of a connection for an Asio or OpenSSL error code. A peer that
// went away (end of stream with or without close_notify, reset, broken pipe)
// is "Disconnected"; errors of the TLS layer are TLS errors.
ConnectionError connectionError(const std::error_code& error);
bool peerEnded(const std::error_code& error);

// A Connection over an Asio TLS stream on a TCP socket of the network
// context. Inbound connections come from a listener and run the server side of
// the handshake; outbound ones connect to host:port (8 s limit) and run the
// client side. Sockets get the host's TCP options. Viability and better-path
// events are not reported on this platform.
//
// The socket's work runs on a strand: that of the first queue made with
// makeQueue (a channel's queue), else its own. When started on that queue,
// handlers are called directly; on any other executor they are posted to it.
class TlsConnection final : public Connection, public std::enable_shared_from_this<TlsConnection> {
public:
    // After cancel: how long the goodbye (close_notify, and the peer's in
    // return) may take before the socket is closed regardless.
    static constexpr double closeGraceSeconds = 2;
    static inline const ConnectionError cancelledError{"Operation canceled", false};

    static std::shared_ptr<TlsConnection> inbound(asio::io_context& io, SharedTlsContext tls,
                                                  asio::ip::tcp::socket socket);
    static std::shared_ptr<TlsConnection> outbound(asio::io_context& io, SharedTlsContext tls, std::string host,
                                                   std::uint16_t port);
    ~TlsConnection() override;

    void setStateHandler(StateHandler handler) override;
    void setViabilityHandler(ViabilityHandler handler) override;
    void setBetterPathHandler(BetterPathHandler handler) override;
    std::shared_ptr<Executor> makeQueue(const std::string& label) override;
    void start(std::shared_ptr<Executor> queue) override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
    void send(Bytes data, SendCompletion completion) override;
    void cancel() override;
    std::optional<std::string> peerPin() const override;
    std::optional<NetworkEndpoint> remoteEndpoint() const override;

private:
    enum class Role { inbound, outbound };
    enum class Phase { idle, connecting, waiting, handshaking, established, failed, closed };
    struct PendingSend {
        Bytes data;
        SendCompletion completion;
    };
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
    using Strand = asio::strand<asio::io_context::executor_type>;

    TlsConnection(asio::io_context& io, SharedTlsContext tls, Role role, asio::ip::tcp::socket socket,
                  std::string host, std::uint16_t port);

    // All below run on `strand_`.
    template <class F>
    void run(F work);                              // on the strand, inline when already there
    void deliver(std::function<void()> callback);  // to the queue; from Asio handlers
    void deliverSoon(std::function<void()> callback);  // the same, never inline
    void reportState(ConnectionState state, std::optional<ConnectionError> error);

    void begin();
    void connectFailed(std::error_code error);
    void connected(const std::error_code& error);
    bool applySocketOptions();  // false when the socket failed
    void handshake();
    void handshaken(const std::error_code& error);
    void failWith(const ConnectionError& error);
    void startRead();
    void finishRead(const std::error_code& error, std::size_t length);
    void writeNext();
    void finishWrite(const std::error_code& error);
    void cancelNow();
    void beginShutdown();
    void drain();
    void closeSocket();
    void completeQueuedSends(const ConnectionError& error, bool keepFirst);

    asio::io_context& io_;
    SharedTlsContext tls_;
    const Role role_;
    const std::string host_;
    const std::uint16_t port_;
    Strand strand_;
    Stream stream_;
    asio::ip::tcp::resolver resolver_;
    asio::steady_timer timer_;  // the connect limit, later the close grace
    std::shared_ptr<Executor> queue_;
    bool inlineQueue_ = false;

    mutable std::mutex mutex_;  // guards the handlers, the pin, the endpoint and strandChosen_
    bool strandChosen_ = false;
    StateHandler stateHandler_;
    ViabilityHandler viabilityHandler_;
    BetterPathHandler betterPathHandler_;
    std::optional<std::string> peerPin_;
    std::optional<NetworkEndpoint> endpoint_;

    Phase phase_ = Phase::idle;
    bool cancelled_ = false;
    bool timedOut_ = false;
    bool shuttingDown_ = false;
    bool socketClosed_ = false;
    bool readEnded_ = false;
    std::optional<ConnectionError> writeError_;
    std::deque<PendingSend> sends_;
    bool writing_ = false;
    std::optional<ReceiveCompletion> receive_;
    std::size_t receiveMinimum_ = 1;
    std::size_t receiveMaximum_ = 0;
    bool reading_ = false;
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> drainBuffer_;
};

}  // namespace orvia
