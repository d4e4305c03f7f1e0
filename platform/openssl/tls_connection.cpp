#include "platform/openssl/tls_connection.hpp"

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "base/asio_executor.hpp"
#include "core/channel/channel.hpp"
#include "platform/posix/tcp_options.hpp"

namespace orvia {

namespace {

// The most plaintext one TLS record carries.
constexpr std::size_t tlsRecordLimit = 16'384;

// OpenSSL reads ahead: one receive from the socket takes what has arrived,
// up to this many bytes, several records of a large message at a time.
constexpr std::size_t readAheadBytes = 4 * (tlsRecordLimit + 512);

// OpenSSL's reads and writes of a connection's socket: never blocking, and
// a write to a peer that has gone fails with EPIPE rather than a signal. The
// BIO's data is the connection's link; the socket stays the connection's.
struct SocketBio {
    static TlsSocketLink& link(BIO* bio) { return *static_cast<TlsSocketLink*>(BIO_get_data(bio)); }

    static int read(BIO* bio, char* data, std::size_t length, std::size_t* done) {
        BIO_clear_retry_flags(bio);
        auto& target = link(bio);
        for (;;) {
            const ssize_t count = ::recv(target.fd, data, length, MSG_DONTWAIT);
            if (count > 0) {
                *done = static_cast<std::size_t>(count);
                return 1;
            }
            if (count == 0) {
                target.ended = true;
                return 0;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                BIO_set_retry_read(bio);
            } else {
                target.error = errno;
            }
            return 0;
        }
    }

    static int write(BIO* bio, const char* data, std::size_t length, std::size_t* done) {
        BIO_clear_retry_flags(bio);
        auto& target = link(bio);
        for (;;) {
            const ssize_t count = ::send(target.fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count >= 0) {
                *done = static_cast<std::size_t>(count);
                return 1;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                BIO_set_retry_write(bio);
            } else {
                target.error = errno;
            }
            return 0;
        }
    }

    static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

    // One method for the process, made on first use and kept.
    static const BIO_METHOD* method() {
        static BIO_METHOD* const made = [] {
            BIO_METHOD* result = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                              "orvia socket");
            if (result && (BIO_meth_set_read_ex(result, &read) != 1 || BIO_meth_set_write_ex(result, &write) != 1 ||
                           BIO_meth_set_ctrl(result, &control) != 1))
                result = nullptr;
            return result;
        }();
        return made;
    }
};

// A TLS session on the socket of `link`, or null when OpenSSL cannot make one.
TlsSessionHandle makeSession(SSL_CTX* context, TlsSocketLink& link, bool server) {
    const BIO_METHOD* method = SocketBio::method();
    if (!method) return nullptr;
    TlsSessionHandle ssl(SSL_new(context));
    if (!ssl) return nullptr;
    BIO* bio = BIO_new(method);
    if (!bio) return nullptr;
    BIO_set_data(bio, &link);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl.get(), bio, bio);  // the session owns the BIO
    SSL_set_read_ahead(ssl.get(), 1);
    SSL_set_default_read_buffer_len(ssl.get(), readAheadBytes);
    if (server) {
        SSL_set_accept_state(ssl.get());
    } else {
        SSL_set_connect_state(ssl.get());
    }
    return ssl;
}

asio::steady_timer::duration seconds(double value) {
    return std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(value));
}

std::optional<NetworkEndpoint> endpointOf(const asio::ip::tcp::endpoint& endpoint) {
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return NetworkEndpoint{address.to_string(), endpoint.port()};
}

}  // namespace

SharedTlsContext shareTlsContext(TlsContext context) {
    return std::make_shared<asio::ssl::context>(context.release());
}

bool peerEnded(const std::error_code& error) {
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
        error == asio::error::connection_reset || error == asio::error::broken_pipe ||
        error == asio::error::connection_aborted)
        return true;
    return error.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

ConnectionError connectionError(const std::error_code& error) {
    if (peerEnded(error)) return {std::string(channel_reason::disconnected), false};
    const bool tls = error.category() == asio::error::get_ssl_category() ||
                     error.category() == asio::ssl::error::get_stream_category();
    return {error.message(), tls};
}

std::shared_ptr<TlsConnection> TlsConnection::inbound(asio::io_context& io, SharedTlsContext tls,
                                                      asio::ip::tcp::socket socket) {
    return std::shared_ptr<TlsConnection>(
        new TlsConnection(io, std::move(tls), Role::inbound, std::move(socket), std::string(), 0));
}

std::shared_ptr<TlsConnection> TlsConnection::outbound(asio::io_context& io, SharedTlsContext tls, std::string host,
                                                       std::uint16_t port) {
    return std::shared_ptr<TlsConnection>(
        new TlsConnection(io, std::move(tls), Role::outbound, asio::ip::tcp::socket(io), std::move(host), port));
}

TlsConnection::TlsConnection(asio::io_context& io, SharedTlsContext tls, Role role, asio::ip::tcp::socket socket,
                             std::string host, std::uint16_t port)
    : io_(io),
      tls_(std::move(tls)),
      role_(role),
      host_(std::move(host)),
      port_(port),
      strand_(asio::make_strand(io)),
      socket_(std::move(socket)),
      resolver_(io),
      timer_(io) {}

// No handler runs now (each holds the connection). Sends of a connection
// that was never started still owe their completions.
TlsConnection::~TlsConnection() {
    for (auto& send : sends_) {
        if (send.completion) send.completion(cancelledError);
    }
    if (receive_) (*receive_)({}, false, cancelledError);
}

void TlsConnection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void TlsConnection::setViabilityHandler(ViabilityHandler handler) {
    std::lock_guard lock(mutex_);
    viabilityHandler_ = std::move(handler);
}

void TlsConnection::setBetterPathHandler(BetterPathHandler handler) {
    std::lock_guard lock(mutex_);
    betterPathHandler_ = std::move(handler);
}

// The first queue made becomes the strand of the socket's own work (before
// any of it has started), so that a channel on that queue and its socket
// share one strand.
std::shared_ptr<Executor> TlsConnection::makeQueue(const std::string& label) {
    auto queue = AsioStrandExecutor::create(io_, label);
    std::lock_guard lock(mutex_);
    if (!strandChosen_) {
        strand_ = queue->strand();
        strandChosen_ = true;
    }
    return queue;
}

std::optional<std::string> TlsConnection::peerPin() const {
    std::lock_guard lock(mutex_);
    return peerPin_;
}

std::optional<NetworkEndpoint> TlsConnection::remoteEndpoint() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
}

template <class F>
void TlsConnection::run(F work) {
    asio::dispatch(strand_, [self = shared_from_this(), work = std::move(work)]() mutable { work(*self); });
}

void TlsConnection::deliver(std::function<void()> callback) {
    if (!queue_) {
        callback();
    } else if (inlineQueue_) {
        ExecutorScope scope(*queue_);
        callback();
    } else {
        queue_->post([self = shared_from_this(), callback = std::move(callback)] { callback(); });
    }
}

void TlsConnection::deliverSoon(std::function<void()> callback) {
    asio::post(strand_, [self = shared_from_this(), callback = std::move(callback)]() mutable {
        self->deliver(std::move(callback));
    });
}

void TlsConnection::reportState(ConnectionState state, std::optional<ConnectionError> error) {
    deliver([weak = weak_from_this(), state, error = std::move(error)] {
        auto self = weak.lock();
        if (!self) return;
        StateHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->stateHandler_;
        }
        if (handler) handler(state, error);
    });
}

void TlsConnection::start(std::shared_ptr<Executor> queue) {
    {
        std::lock_guard lock(mutex_);
        strandChosen_ = true;
    }
    auto strandQueue = std::dynamic_pointer_cast<AsioStrandExecutor>(queue);
    inlineQueue_ = strandQueue && strandQueue->strand() == strand_;
    queue_ = std::move(queue);
    asio::post(strand_, [self = shared_from_this()] { self->begin(); });
}

void TlsConnection::begin() {
    if (cancelled_ || phase_ != Phase::idle) return;
    reportState(ConnectionState::preparing, std::nullopt);
    if (role_ == Role::inbound) {
        if (applySocketOptions()) handshake();
        return;
    }
    phase_ = Phase::connecting;
    timer_.expires_after(seconds(connectionTimeoutSeconds));
    timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error) {
        if (error || self->phase_ != Phase::connecting) return;
        self->timedOut_ = true;
        self->resolver_.cancel();
        std::error_code ignored;
        self->socket_.close(ignored);
    }));
    resolver_.async_resolve(
        host_, std::to_string(port_), asio::ip::resolver_base::numeric_service,
        asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error,
                                                                 asio::ip::tcp::resolver::results_type results) {
            if (self->cancelled_) return;
            if (error || self->timedOut_) {
                self->connectFailed(error);
                return;
            }
            asio::async_connect(self->socket_, results,
                                asio::bind_executor(self->strand_, [self](const std::error_code& failure,
                                                                          const asio::ip::tcp::endpoint&) {
                                    self->connected(failure);
                                }));
        }));
}

// A connect that fails or times out leaves the connection waiting; only its
// owner ends it.
void TlsConnection::connectFailed(std::error_code error) {
    timer_.cancel();
    if (timedOut_) error = std::make_error_code(std::errc::timed_out);
    phase_ = Phase::waiting;
    reportState(ConnectionState::waiting, ConnectionError{error.message(), false});
}

void TlsConnection::connected(const std::error_code& error) {
    if (cancelled_) return;
    if (error || timedOut_) {
        connectFailed(error);
        return;
    }
    timer_.cancel();
    if (applySocketOptions()) handshake();
}

bool TlsConnection::applySocketOptions() {
    auto& socket = socket_;
    try {
        orvia::configureSocket(socket.native_handle());
    } catch (const std::system_error& error) {
        failWith(ConnectionError{error.code().message(), false});
        return false;
    }
    std::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) {
        failWith(connectionError(error));
        return false;
    }
    std::lock_guard lock(mutex_);
    endpoint_ = endpointOf(remote);
    return true;
}

template <class F>
void TlsConnection::awaitSocket(Step step, F next) {
    const auto wait = step == Step::wantWrite ? asio::socket_base::wait_write : asio::socket_base::wait_read;
    socket_.async_wait(wait, asio::bind_executor(strand_, [self = shared_from_this(), next = std::move(next)](
                                                              const std::error_code& error) mutable {
                           next(*self, error);
                       }));
}

// Before each SSL_* call: OpenSSL judges a call by the thread's error queue,
// which must be empty before it.
void TlsConnection::beginTlsCall() {
    ERR_clear_error();
    link_.error = 0;
}

// A readiness wait comes only after OpenSSL met EAGAIN on the socket: Asio's
// reactor reports a descriptor's readiness once, as it changes. With the
// network context on several threads another thread may take that report
// between the EAGAIN and the wait; Asio starts each wait by registering the
// descriptor again (epoll_ctl), which reports a descriptor that is ready
// already, so nothing that arrived meanwhile is missed.
TlsConnection::Step TlsConnection::tlsStep(int result, std::error_code& error) {
    const int code = SSL_get_error(ssl_.get(), result);
    switch (code) {
        case SSL_ERROR_NONE:
            return Step::done;
        case SSL_ERROR_WANT_READ:
            return Step::wantRead;
        case SSL_ERROR_WANT_WRITE:
            return Step::wantWrite;
        default:
            break;
    }
    const unsigned long queued = ERR_get_error();
    const bool peerSaidGoodbye = (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) != 0;
    if (code == SSL_ERROR_ZERO_RETURN) {
        error = asio::error::eof;
    } else if (link_.error != 0) {
        error = std::error_code(link_.error, asio::error::get_system_category());
    } else if (link_.ended) {
        error = peerSaidGoodbye ? std::error_code(asio::error::eof) : asio::ssl::error::stream_truncated;
    } else if (queued != 0) {
        error = std::error_code(static_cast<int>(queued), asio::error::get_ssl_category());
    } else if (code == SSL_ERROR_SYSCALL) {
        error = asio::ssl::error::unspecified_system_error;
    } else {
        error = asio::ssl::error::unexpected_result;
    }
    return Step::failed;
}

void TlsConnection::handshake() {
    phase_ = Phase::handshaking;
    link_.fd = socket_.native_handle();
    ssl_ = makeSession(tls_->native_handle(), link_, role_ == Role::inbound);
    if (!ssl_) {
        const unsigned long queued = ERR_get_error();
        ERR_clear_error();
        failWith(connectionError(std::error_code(static_cast<int>(queued), asio::error::get_ssl_category())));
        return;
    }
    handshakeStep();
}

void TlsConnection::handshakeStep() {
    beginTlsCall();
    std::error_code error;
    const Step step = tlsStep(SSL_do_handshake(ssl_.get()), error);
    if (step == Step::wantRead || step == Step::wantWrite) {
        awaitSocket(step, [](TlsConnection& self, const std::error_code& waited) {
            if (waited || self.socketClosed_) {
                self.handshaken(waited ? waited : std::error_code(asio::error::operation_aborted));
            } else {
                self.handshakeStep();
            }
        });
        return;
    }
    handshaken(error);
}


void TlsConnection::handshaken(const std::error_code& error) {
    if (cancelled_) return;
    if (error) {
        failWith(connectionError(error));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        peerPin_ = orvia::peerPin(ssl_.get());
    }
    phase_ = Phase::established;
    reportState(ConnectionState::ready, std::nullopt);
    if (cancelled_) return;
    if (receive_ && !reading_) startRead();
    if (!sends_.empty() && !writing_) writeNext();
}

void TlsConnection::failWith(const ConnectionError& error) {
    phase_ = Phase::failed;
    closeSocket();
    completeQueuedSends(error, false);
    if (receive_) {
        deliver([completion = std::move(*receive_), error] { completion({}, false, error); });
        receive_.reset();
    }
    reportState(ConnectionState::failed, error);
}

void TlsConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
    run([minimum, maximum, completion = std::move(completion)](TlsConnection& self) mutable {
        if (self.receive_) {
            self.deliverSoon([completion = std::move(completion)] {
                completion({}, false, ConnectionError{"A receive is already pending.", false});
            });
            return;
        }
        if (self.cancelled_ || self.readEnded_ || self.phase_ == Phase::failed || self.phase_ == Phase::closed) {
            const bool ended = self.readEnded_;
            self.deliverSoon([completion = std::move(completion), ended] {
                completion({}, ended, ended ? std::nullopt : std::optional(cancelledError));
            });
            return;
        }
        self.receive_ = std::move(completion);
        self.receiveMinimum_ = std::max<std::size_t>(minimum, 1);
        self.receiveMaximum_ = std::max(maximum, self.receiveMinimum_);
        if (self.phase_ == Phase::established) self.startRead();
    });
}

void TlsConnection::startRead() {
    reading_ = true;
    received_ = 0;
    if (readBuffer_.size() < receiveMaximum_) readBuffer_.resize(receiveMaximum_);
    readStep(true);
}

// Reads until the minimum has come. Past it, the read goes on while TLS
// holds bytes already received and a whole record still fits: a large
// message then comes in a few receives of many records rather than one
// receive per record, and nothing that arrived waits for bytes still on
// their way. Called from receive (`initiating`), the completion comes later
// on the strand, never within the caller's call.
void TlsConnection::readStep(bool initiating) {
    SSL* ssl = ssl_.get();
    std::error_code error;
    while (received_ < receiveMaximum_) {
        const std::size_t room = receiveMaximum_ - received_;
        if (received_ >= receiveMinimum_ && (room < tlsRecordLimit || SSL_has_pending(ssl) != 1)) break;
        beginTlsCall();
        std::size_t count = 0;
        const int result = SSL_read_ex(ssl, readBuffer_.data() + received_, room, &count);
        if (result == 1) {
            received_ += count;
            continue;
        }
        const Step step = tlsStep(result, error);
        if (step == Step::failed) break;
        if (received_ >= receiveMinimum_) break;
        awaitSocket(step, [](TlsConnection& self, const std::error_code& waited) {
            if (waited || self.socketClosed_) {
                self.finishRead(waited ? waited : std::error_code(asio::error::operation_aborted), self.received_);
            } else {
                self.readStep(false);
            }
        });
        return;
    }
    if (!initiating) {
        finishRead(error, received_);
        return;
    }
    asio::post(strand_, [self = shared_from_this(), error] { self->finishRead(error, self->received_); });
}

void TlsConnection::finishRead(const std::error_code& error, std::size_t length) {
    reading_ = false;
    if (!receive_) return;
    ReceiveCompletion completion = std::move(*receive_);
    receive_.reset();
    Bytes data(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(length));
    bool complete = false;
    std::optional<ConnectionError> failure;
    if (error) {
        if (peerEnded(error)) {
            readEnded_ = true;
            complete = true;
        } else if (cancelled_ || error == asio::error::operation_aborted) {
            failure = cancelledError;
        } else {
            failure = connectionError(error);
        }
    }
    deliver([completion = std::move(completion), data = std::move(data), complete, failure]() mutable {
        completion(std::move(data), complete, failure);
    });
}

void TlsConnection::send(Bytes data, SendCompletion completion) {
    run([data = std::move(data), completion = std::move(completion)](TlsConnection& self) mutable {
        if (self.cancelled_ || self.writeError_ || self.phase_ == Phase::failed || self.phase_ == Phase::closed) {
            const ConnectionError error = self.writeError_.value_or(cancelledError);
            self.deliverSoon([completion = std::move(completion), error] { completion(error); });
            return;
        }
        self.sends_.push_back({std::move(data), std::move(completion)});
        if (self.phase_ == Phase::established && !self.writing_) self.writeNext();
    });
}

void TlsConnection::writeNext() {
    writing_ = true;
    writeStep(true);
}

// Writes the first queued frame whole. A write the socket cannot take yet is
// repeated with the same bytes once it can, as OpenSSL asks. Called from
// send or a completion (`initiating`), the completion comes later on the
// strand.
void TlsConnection::writeStep(bool initiating) {
    const Bytes& data = sends_.front().data;
    std::error_code error;
    if (!data.empty()) {
        beginTlsCall();
        std::size_t written = 0;
        const Step step = tlsStep(SSL_write_ex(ssl_.get(), data.data(), data.size(), &written), error);
        if (step == Step::wantRead || step == Step::wantWrite) {
            awaitSocket(step, [](TlsConnection& self, const std::error_code& waited) {
                if (waited || self.socketClosed_) {
                    self.finishWrite(waited ? waited : std::error_code(asio::error::operation_aborted));
                } else {
                    self.writeStep(false);
                }
            });
            return;
        }
    }
    if (!initiating) {
        finishWrite(error);
        return;
    }
    asio::post(strand_, [self = shared_from_this(), error] { self->finishWrite(error); });
}

void TlsConnection::finishWrite(const std::error_code& error) {
    writing_ = false;
    PendingSend sent = std::move(sends_.front());
    sends_.pop_front();
    sent.data = Bytes();
    std::optional<ConnectionError> failure;
    if (error) {
        failure = cancelled_ || error == asio::error::operation_aborted ? cancelledError : connectionError(error);
        writeError_ = failure;
    }
    deliver([completion = std::move(sent.completion), failure] { completion(failure); });
    if (cancelled_) {
        beginShutdown();
    } else if (failure) {
        completeQueuedSends(*failure, false);
    } else if (!sends_.empty() && !writing_) {
        writeNext();
    }
}

void TlsConnection::completeQueuedSends(const ConnectionError& error, bool keepFirst) {
    const std::size_t keep = keepFirst && !sends_.empty() ? 1 : 0;
    while (sends_.size() > keep) {
        auto completion = std::move(sends_[keep].completion);
        sends_.erase(sends_.begin() + static_cast<std::ptrdiff_t>(keep));
        deliverSoon([completion = std::move(completion), error] { completion(error); });
    }
}

void TlsConnection::cancel() {
    run([](TlsConnection& self) { self.cancelNow(); });
}

// The frame being written finishes, queued ones complete with an error, then
// TLS says goodbye and waits for the peer's goodbye (so that nothing unread
// makes the socket reset what is still on its way) for at most the grace
// time, and the socket closes.
void TlsConnection::cancelNow() {
    if (cancelled_) return;
    cancelled_ = true;
    resolver_.cancel();
    completeQueuedSends(cancelledError, writing_);
    if (receive_ && !reading_) {
        deliverSoon([completion = std::move(*receive_)] { completion({}, false, cancelledError); });
        receive_.reset();
    }
    if (phase_ == Phase::established && !socketClosed_) {
        timer_.expires_after(seconds(closeGraceSeconds));
        timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error) {
            if (!error) self->closeSocket();
        }));
        if (!writing_) beginShutdown();
    } else {
        closeSocket();
    }
    deliverSoon([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reportState(ConnectionState::cancelled, std::nullopt);
    });
}

void TlsConnection::beginShutdown() {
    if (shuttingDown_ || socketClosed_) return;
    shuttingDown_ = true;
    if (!ssl_) {
        closeSocket();
        return;
    }
    shutdownStep();
}

// Sends close_notify, then waits for the peer's.
void TlsConnection::shutdownStep() {
    if (socketClosed_) return;
    beginTlsCall();
    int result = SSL_shutdown(ssl_.get());
    if (result == 0) {
        beginTlsCall();
        result = SSL_shutdown(ssl_.get());
    }
    std::error_code error;
    const Step step = result == 1 ? Step::done : result == 0 ? Step::wantRead : tlsStep(result, error);
    if (step == Step::wantRead || step == Step::wantWrite) {
        awaitSocket(step, [](TlsConnection& self, const std::error_code& waited) {
            if (waited || self.socketClosed_) {
                self.shutdownEnded(waited ? waited : std::error_code(asio::error::operation_aborted));
            } else {
                self.shutdownStep();
            }
        });
        return;
    }
    shutdownEnded(error);
}

void TlsConnection::shutdownEnded(const std::error_code& error) {
    const bool peerSaidGoodbye = (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) != 0;
    if (peerSaidGoodbye || peerEnded(error) || error == asio::error::operation_aborted) {
        closeSocket();
    } else {
        // Our close_notify is out, but the peer is still sending (TLS
        // refuses records after our goodbye). Read and drop its bytes
        // until it closes: closing on unread bytes would reset the
        // connection and could destroy what we sent last.
        drain();
    }
}

void TlsConnection::drain() {
    if (socketClosed_) return;
    if (drainBuffer_.empty()) drainBuffer_.resize(16'384);
    socket_.async_read_some(
        asio::buffer(drainBuffer_), asio::bind_executor(strand_, [self = shared_from_this()](
                                                                     const std::error_code& error, std::size_t) {
            if (error) {
                self->closeSocket();
            } else {
                self->drain();
            }
        }));
}

void TlsConnection::closeSocket() {
    if (socketClosed_) return;
    socketClosed_ = true;
    if (phase_ != Phase::failed) phase_ = Phase::closed;
    timer_.cancel();
    resolver_.cancel();
    link_.fd = -1;  // TLS must not reach a later socket that gets its number
    std::error_code ignored;
    socket_.close(ignored);
}

}  // namespace orvia
