#pragma once
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/asio_executor.hpp"
#include "core/channel/listener.hpp"
#include "platform/openssl/tls_connection.hpp"

namespace orvia {

// A Listener over an Asio acceptor: one socket for IPv6 and IPv4 together
// (IPv6 with v6-only off; IPv4 alone where the system has no IPv6), address
// reuse on, and one TLS context for all its connections. Accepting and the
// handlers run on the network queue it is given.
class TlsListener final : public Listener, public std::enable_shared_from_this<TlsListener> {
public:
    // Binds and listens on `port` (0: a free one). Throws std::system_error
    // with the system's text (e.g. "Address already in use") when it cannot.
    static std::shared_ptr<TlsListener> create(asio::io_context& io, std::shared_ptr<AsioStrandExecutor> queue,
                                               SharedTlsContext tls, std::uint16_t port);

    void setNewConnectionHandler(NewConnectionHandler handler) override;
    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    std::uint16_t port() const override { return port_; }

private:
    TlsListener(asio::io_context& io, std::shared_ptr<AsioStrandExecutor> queue, SharedTlsContext tls,
                asio::ip::tcp::acceptor acceptor);

    // On the queue.
    void accept();
    void accepted(const std::error_code& error, asio::ip::tcp::socket socket);
    void reportState(ListenerState state, const std::optional<ConnectionError>& error);

    asio::io_context& io_;
    std::shared_ptr<AsioStrandExecutor> queue_;
    SharedTlsContext tls_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;

    std::mutex mutex_;  // guards the handlers
    NewConnectionHandler newConnectionHandler_;
    StateHandler stateHandler_;
    // Held while a handler runs, and by cancel while it drops them.
    // Recursive: a handler may cancel its own listener.
    std::recursive_mutex calling_;

    bool started_ = false;  // on the queue
    bool cancelled_ = false;
};

}  // namespace orvia
