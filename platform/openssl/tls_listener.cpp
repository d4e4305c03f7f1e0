/*
 * Binds a dual-stack acceptor and turns each accepted socket into an inbound TLS connection that
 * is handed to the current handler. Binding happens synchronously in the factory; after that the
 * accept loop, its retries and the closing run on one queue, so the started and cancelled flags
 * need no lock. Handlers can be replaced from other threads: one mutex guards the stored
 * callables, and a second, taken first, is held while a callable runs so that cancelling can wait
 * for it.
 */
#include "platform/openssl/tls_listener.hpp"

#include <asio/bind_executor.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <cerrno>
#include <system_error>
#include <utility>

namespace orvia {

namespace {

// Binds to every address of `protocol` on `port`; leaves the acceptor closed
// and returns the error when it cannot.
std::error_code bindAll(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp& protocol, std::uint16_t port) {
    // Each step runs only if the earlier ones succeeded, so the first error is the one returned.
    // The v6-only option must be cleared before bind, since it cannot be changed afterwards.
    // Closing on failure lets the caller open the same acceptor again for IPv4.
    std::error_code error;
    acceptor.open(protocol, error);
    if (!error && protocol == asio::ip::tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), error);
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(asio::ip::tcp::endpoint(protocol, port), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        std::error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

// Accept failures that concern one connection, or that pass: the listener
// goes on.
bool isTransient(const std::error_code& error) {
    static const int transient[] = {ECONNABORTED, EPROTO, EINTR, EAGAIN, EPERM, EMFILE, ENFILE, ENOBUFS, ENOMEM};
    if (error.category() != std::system_category()) return false;
    for (int value : transient)
        if (error.value() == value) return true;
    return false;
}

}  // namespace

std::shared_ptr<TlsListener> TlsListener::create(asio::io_context& io, std::shared_ptr<AsioStrandExecutor> queue,
                                                 SharedTlsContext tls, std::uint16_t port) {
    asio::ip::tcp::acceptor acceptor(io);
    std::error_code error = bindAll(acceptor, asio::ip::tcp::v6(), port);
    // A system without IPv6 listens on IPv4 alone; a port in use is in use
    // on both.
    if (error && error != asio::error::address_in_use && error != asio::error::access_denied)
        error = bindAll(acceptor, asio::ip::tcp::v4(), port);
    if (error) throw std::system_error(error);
    // Uses new because the constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<TlsListener>(new TlsListener(io, std::move(queue), std::move(tls), std::move(acceptor)));
}

// The port is read from the member acceptor, as the parameter has been moved from by then; this
// relies on acceptor_ being declared before port_. With a requested port of 0 it yields the one
// the system picked.
TlsListener::TlsListener(asio::io_context& io, std::shared_ptr<AsioStrandExecutor> queue, SharedTlsContext tls,
                         asio::ip::tcp::acceptor acceptor)
    : io_(io),
      queue_(std::move(queue)),
      tls_(std::move(tls)),
      acceptor_(std::move(acceptor)),
      port_(acceptor_.local_endpoint().port()) {}

void TlsListener::setNewConnectionHandler(NewConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    newConnectionHandler_ = std::move(handler);
}

void TlsListener::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

// Takes calling_ before mutex_, the same order as cancel, so the two cannot deadlock. The handler
// is copied out and runs without mutex_, so it may set a new handler from inside the call.
void TlsListener::reportState(ListenerState state, const std::optional<ConnectionError>& error) {
    std::lock_guard calling(calling_);
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = stateHandler_;
    }
    if (handler) handler(state, error);
}

void TlsListener::start() {
    // Holds only a weak reference, so a queued start does not keep a released listener alive. A
    // second start, or one that runs after the cancellation, does nothing.
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->started_ || self->cancelled_) return;
        self->started_ = true;
        self->reportState(ListenerState::ready, std::nullopt);
        self->accept();
    });
}

void TlsListener::accept() {
    // The pending accept owns the listener. Closing the acceptor completes it with
    // operation_aborted, which ends the loop and drops that reference.
    acceptor_.async_accept(
        io_, asio::bind_executor(queue_->strand(), [self = shared_from_this()](const std::error_code& error,
                                                                               asio::ip::tcp::socket socket) {
            ExecutorScope scope(*self->queue_);
            self->accepted(error, std::move(socket));
        }));
}

void TlsListener::accepted(const std::error_code& error, asio::ip::tcp::socket socket) {
    // A completion may already be queued when the acceptor closes; its socket is then closed by
    // its own destructor.
    if (cancelled_) return;
    if (error) {
        if (error == asio::error::operation_aborted) return;
        if (!isTransient(error)) {
            reportState(ListenerState::failed, ConnectionError{error.message(), false});
            return;
        }
        // Out of descriptors or memory: try again shortly rather than spin.
        queue_->postAfter(0.1, ClockKind::uptime, [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && !self->cancelled_) self->accept();
        });
        return;
    }
    auto connection = TlsConnection::inbound(io_, tls_, std::move(socket));
    {
        std::lock_guard calling(calling_);
        NewConnectionHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = newConnectionHandler_;
        }
        // The local copy keeps the callable alive even if it cancels this listener and so clears
        // the stored one.
        if (handler) {
            handler(std::move(connection));
        } else {
            connection->cancel();
        }
    }
    accept();
}

// The handlers go at once: the owner may go as soon as this returns, while
// the closing below, and a connection accepted meanwhile, come later on the
// queue.
void TlsListener::cancel() {
    NewConnectionHandler connectionHandler;  // destroyed after the locks are released
    StateHandler stateHandler;
    {
        // Waits for a handler running on another thread; once both are cleared, neither of the old
        // ones can be called again.
        std::lock_guard calling(calling_);
        std::lock_guard lock(mutex_);
        connectionHandler = std::exchange(newConnectionHandler_, nullptr);
        stateHandler = std::exchange(stateHandler_, nullptr);
    }
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->cancelled_) return;
        self->cancelled_ = true;
        std::error_code ignored;
        self->acceptor_.close(ignored);
        self->reportState(ListenerState::cancelled, std::nullopt);
    });
}

}  // namespace orvia
