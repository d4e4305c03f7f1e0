/*
 * Runs a TLS connection over TCP as a state machine on one strand, which owns the phase, the send
 * queue and the pending receive. An inbound connection goes straight to the handshake, while an
 * outbound one resolves and connects first. receive, send and cancel hop onto the strand, and work
 * asked for early waits there until the handshake is done. At most one read and one write run at a
 * time, and results reach the owner through the queue given to start. The mutex guards what other
 * threads may touch, such as handlers, pin and endpoint.
 */
#include "platform/openssl/tls_connection.hpp"

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <utility>

#include "base/asio_executor.hpp"
#include "core/channel/channel.hpp"
#include "platform/posix/tcp_options.hpp"

namespace orvia {

namespace {

// The most plaintext one TLS record carries.
constexpr std::size_t tlsRecordLimit = 16'384;

// Whether TLS holds decrypted bytes, or the bytes of at least one complete
// record not yet decrypted (a record: 5-byte header with its length at 3).
bool wholeRecordBuffered(SSL* ssl) {
    if (SSL_pending(ssl) > 0) return true;
    char* data = nullptr;
    // Peeks at the received bytes without consuming them. A count below 5, including a negative
    // result, means there is no full header to read yet.
    const int available = BIO_nread0(SSL_get_rbio(ssl), &data);
    if (available < 5 || !data) return false;
    const auto* header = reinterpret_cast<const unsigned char*>(data);
    // The length is big-endian and leaves out the header: bytes 0x01 0x20 give 288, so 293 bytes
    // must be present.
    const std::size_t length = (std::size_t{header[3]} << 8) | header[4];
    return static_cast<std::size_t>(available) >= 5 + length;
}

asio::steady_timer::duration seconds(double value) {
    return std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(value));
}

std::optional<NetworkEndpoint> endpointOf(const asio::ip::tcp::endpoint& endpoint) {
    asio::ip::address address = endpoint.address();
    // An IPv4 peer accepted on an IPv6 socket shows up as a mapped address; unwrapping it gives
    // the same text as a plain IPv4 connection would.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return NetworkEndpoint{address.to_string(), endpoint.port()};
}

}  // namespace

SharedTlsContext shareTlsContext(TlsContext context) {
    // The asio context frees the handle it is given, so the argument has to let go of it here.
    return std::make_shared<asio::ssl::context>(context.release());
}

// A peer that leaves without a TLS goodbye surfaces under several codes, depending on whether the
// socket, asio or OpenSSL notices first. All of them count as an ordinary end.
bool peerEnded(const std::error_code& error) {
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
        error == asio::error::connection_reset || error == asio::error::broken_pipe ||
        error == asio::error::connection_aborted)
        return true;
    // An OpenSSL error value packs more than the reason, so the reason is extracted before
    // comparing.
    return error.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

ConnectionError connectionError(const std::error_code& error) {
    // Tested before the category, so that a truncated TLS stream is reported as a disconnect and
    // not as a TLS error.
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

// stream_ is built from *tls_, so tls_ has to be declared before it in the class. The strand made
// here is provisional: makeQueue may replace it until start.
TlsConnection::TlsConnection(asio::io_context& io, SharedTlsContext tls, Role role, asio::ip::tcp::socket socket,
                             std::string host, std::uint16_t port)
    : io_(io),
      tls_(std::move(tls)),
      role_(role),
      host_(std::move(host)),
      port_(port),
      strand_(asio::make_strand(io)),
      stream_(std::move(socket), *tls_),
      resolver_(io),
      timer_(io) {
    // Keep the record buffers between records: a large message is many of them.
    SSL_clear_mode(stream_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
}

// No handler runs now (each holds the connection). Sends of a connection
// that was never started still owe their completions.
TlsConnection::~TlsConnection() {
    // Completions are called directly, because deliver may need shared_from_this, which no longer
    // works during destruction.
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
    // Later queues get strands of their own. start sets the same flag, so a queue made after it
    // cannot swap the strand under running work.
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

// Runs the work at once when already on the strand and queues it otherwise, keeping the connection
// alive until then. Work may therefore run inside the public call that asked for it.
template <class F>
void TlsConnection::run(F work) {
    asio::dispatch(strand_, [self = shared_from_this(), work = std::move(work)]() mutable { work(*self); });
}

// Before start there is no queue and the callback runs in place. If the queue shares the socket's
// strand it also runs in place, without another hop; otherwise it is posted. Running in place lets
// the callback re-enter this object, so state must be settled before calling deliver and checked
// again afterwards.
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

// Posts even when already on the strand, so a refused receive or send never completes inside the
// call that made it.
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
            // The handler is copied under the lock and called outside it, so it may replace itself
            // through setStateHandler without a deadlock. It is looked up at delivery, so a report
            // already queued goes to the newest handler.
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
    // Equal strands mean callbacks are already serialised with the socket's work, which lets
    // deliver call them directly.
    inlineQueue_ = strandQueue && strandQueue->strand() == strand_;
    queue_ = std::move(queue);
    // Posted, so that no state is reported from inside start.
    asio::post(strand_, [self = shared_from_this()] { self->begin(); });
}

void TlsConnection::begin() {
    // A second start, or a cancel that came first, ends here.
    if (cancelled_ || phase_ != Phase::idle) return;
    reportState(ConnectionState::preparing, std::nullopt);
    if (role_ == Role::inbound) {
        if (applySocketOptions()) handshake();
        return;
    }
    phase_ = Phase::connecting;
    // One time limit covers both the name lookup and the connect.
    timer_.expires_after(seconds(connectionTimeoutSeconds));
    timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error) {
        // The expiry may already be queued when the connect succeeds; the phase has moved on by
        // then, and the socket must not be closed.
        if (error || self->phase_ != Phase::connecting) return;
        // The timer only sets the flag and aborts what is pending. The aborted operation's handler
        // then reports the failure, so it is reported once.
        self->timedOut_ = true;
        self->resolver_.cancel();
        std::error_code ignored;
        self->stream_.lowest_layer().close(ignored);
    }));
    resolver_.async_resolve(
        host_, std::to_string(port_), asio::ip::resolver_base::numeric_service,
        asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error,
                                                                 asio::ip::tcp::resolver::results_type results) {
            if (self->cancelled_) return;
            // The lookup can succeed just as the timer fires. Without the flag check,
            // async_connect would open the closed socket again after the time limit.
            if (error || self->timedOut_) {
                self->connectFailed(error);
                return;
            }
            asio::async_connect(self->stream_.lowest_layer(), results,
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
    // Closing the socket makes the connect fail as aborted; the owner is told the real cause.
    if (timedOut_) error = std::make_error_code(std::errc::timed_out);
    // Waiting is not an end: receives and sends made so far stay pending, and cancel completes
    // them with an error.
    phase_ = Phase::waiting;
    reportState(ConnectionState::waiting, ConnectionError{error.message(), false});
}

void TlsConnection::connected(const std::error_code& error) {
    if (cancelled_) return;
    // A connect may have succeeded with its handler queued behind the timer's, which has closed
    // the socket, so success alone is not enough.
    if (error || timedOut_) {
        connectFailed(error);
        return;
    }
    timer_.cancel();
    if (applySocketOptions()) handshake();
}

// On false the connection has already been failed and reported, so callers just stop. Reading the
// remote endpoint also catches a peer that has gone since connecting.
bool TlsConnection::applySocketOptions() {
    auto& socket = stream_.lowest_layer();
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

void TlsConnection::handshake() {
    phase_ = Phase::handshaking;
    const auto type = role_ == Role::inbound ? asio::ssl::stream_base::server : asio::ssl::stream_base::client;
    stream_.async_handshake(type, asio::bind_executor(strand_, [self = shared_from_this()](
                                                                   const std::error_code& error) {
                                self->handshaken(error);
                            }));
}

void TlsConnection::handshaken(const std::error_code& error) {
    // cancelNow has closed the socket and reports the end itself, so the aborted handshake stays
    // silent.
    if (cancelled_) return;
    if (error) {
        failWith(connectionError(error));
        return;
    }
    {
        // Stored before ready is reported, so that a state handler can already read the pin.
        std::lock_guard lock(mutex_);
        peerPin_ = orvia::peerPin(stream_.native_handle());
    }
    phase_ = Phase::established;
    reportState(ConnectionState::ready, std::nullopt);
    // The ready handler may run in place and cancel, or call receive or send, which start at once
    // in this phase. The checks below keep a second read or write from starting beside them.
    if (cancelled_) return;
    if (receive_ && !reading_) startRead();
    if (!sends_.empty() && !writing_) writeNext();
}

void TlsConnection::failWith(const ConnectionError& error) {
    // Set before closeSocket, which would otherwise turn the phase into closed.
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
        // Only one receive may be outstanding; the extra one gets an error and the first goes on
        // undisturbed.
        if (self.receive_) {
            self.deliverSoon([completion = std::move(completion)] {
                completion({}, false, ConnectionError{"A receive is already pending.", false});
            });
            return;
        }
        if (self.cancelled_ || self.readEnded_ || self.phase_ == Phase::failed || self.phase_ == Phase::closed) {
            // After the peer's end a receive completes as ended without an error; in the other
            // cases it gets the cancelled error.
            const bool ended = self.readEnded_;
            self.deliverSoon([completion = std::move(completion), ended] {
                completion({}, ended, ended ? std::nullopt : std::optional(cancelledError));
            });
            return;
        }
        self.receive_ = std::move(completion);
        // Keeps 1 <= minimum <= maximum: a request for 0 and 0 becomes 1 and 1, and one for 10 and
        // 4 becomes 10 and 10.
        self.receiveMinimum_ = std::max<std::size_t>(minimum, 1);
        self.receiveMaximum_ = std::max(maximum, self.receiveMinimum_);
        // In earlier phases the stored receive waits for handshaken to start it.
        if (self.phase_ == Phase::established) self.startRead();
    });
}

void TlsConnection::startRead() {
    reading_ = true;
    if (readBuffer_.size() < receiveMaximum_) readBuffer_.resize(receiveMaximum_);
    // Past the minimum, the read goes on while a whole record has already
    // arrived and fits: a large message then comes in a few receives of many
    // records rather than one receive per record, and nothing that arrived
    // waits for bytes still on their way.
    SSL* ssl = stream_.native_handle();
    // Returns how many more bytes to ask for, with 0 ending the read. With minimum 5 and maximum
    // 40,000, and full records buffered, it goes on at 16,384 bytes with 23,616 left. At 32,768 it
    // stops, because the 7,232 left may not hold another record.
    auto enough = [ssl, minimum = receiveMinimum_, maximum = receiveMaximum_](const std::error_code& error,
                                                                              std::size_t received) -> std::size_t {
        if (error || received >= maximum) return 0;
        if (received < minimum) return maximum - received;
        return maximum - received >= tlsRecordLimit && wholeRecordBuffered(ssl) ? maximum - received : 0;
    };
    asio::async_read(stream_, asio::buffer(readBuffer_.data(), receiveMaximum_), enough,
                     asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error,
                                                                             std::size_t length) {
                         self->finishRead(error, length);
                     }));
}

void TlsConnection::finishRead(const std::error_code& error, std::size_t length) {
    reading_ = false;
    if (!receive_) return;
    // The slot is emptied before delivery, because a completion run in place may call receive
    // again and must find it free.
    ReceiveCompletion completion = std::move(*receive_);
    receive_.reset();
    // Bytes read before an error are handed over together with it, so the last data ahead of the
    // peer's end is not lost.
    Bytes data(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(length));
    bool complete = false;
    std::optional<ConnectionError> failure;
    if (error) {
        // The peer's end is a normal completion: it sets complete, leaves the error empty and
        // makes later receives end at once.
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

// Sends go out in the order they reach the strand and are held until the handshake is done. After
// a failed write, each later send gets that same error.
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
    // asio reads the bytes in place, so the front entry must stay in the queue until finishWrite
    // removes it.
    asio::async_write(stream_, asio::buffer(sends_.front().data),
                      asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error,
                                                                              std::size_t) {
                          self->finishWrite(error);
                      }));
}

void TlsConnection::finishWrite(const std::error_code& error) {
    writing_ = false;
    PendingSend sent = std::move(sends_.front());
    sends_.pop_front();
    // Frees the payload now, as the completion may still have to wait in the owner's queue.
    sent.data = Bytes();
    std::optional<ConnectionError> failure;
    if (error) {
        failure = cancelled_ || error == asio::error::operation_aborted ? cancelledError : connectionError(error);
        writeError_ = failure;
    }
    deliver([completion = std::move(sent.completion), failure] { completion(failure); });
    // cancelNow left the goodbye to this point because a write was running.
    if (cancelled_) {
        beginShutdown();
    } else if (failure) {
        completeQueuedSends(*failure, false);
    } else if (!sends_.empty() && !writing_) {
        writeNext();
    }
}

// keepFirst spares the entry whose bytes a running write still uses: of three entries, the second
// and third are removed, in order. Completions are posted, so none can change the queue during the
// loop.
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
    // Repeated cancels do nothing, so cancelled is reported once.
    if (cancelled_) return;
    cancelled_ = true;
    resolver_.cancel();
    completeQueuedSends(cancelledError, writing_);
    // With a read under way the completion is left to finishRead, which runs when that read ends.
    if (receive_ && !reading_) {
        deliverSoon([completion = std::move(*receive_)] { completion({}, false, cancelledError); });
        receive_.reset();
    }
    // Only an established connection has a TLS goodbye to say. In the other phases closing at once
    // aborts a pending connect or handshake, whose handler then sees cancelled_ and returns.
    if (phase_ == Phase::established && !socketClosed_) {
        // The connect timer is free again by now. The grace time also covers a write still in
        // progress, so a stalled peer cannot hold the socket open.
        timer_.expires_after(seconds(closeGraceSeconds));
        timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error) {
            if (!error) self->closeSocket();
        }));
        if (!writing_) beginShutdown();
    } else {
        closeSocket();
    }
    // Posted after the completions above, so those come first on the strand. The report does not
    // wait for the goodbye.
    deliverSoon([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reportState(ConnectionState::cancelled, std::nullopt);
    });
}

void TlsConnection::beginShutdown() {
    // Both cancelNow and finishWrite can arrive here, but the goodbye is sent once.
    if (shuttingDown_ || socketClosed_) return;
    shuttingDown_ = true;
    stream_.async_shutdown(asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& error) {
        const bool peerSaidGoodbye = (SSL_get_shutdown(self->stream_.native_handle()) & SSL_RECEIVED_SHUTDOWN) != 0;
        if (peerSaidGoodbye || peerEnded(error) || error == asio::error::operation_aborted) {
            self->closeSocket();
        } else {
            // Our close_notify is out, but the peer is still sending (TLS
            // refuses records after our goodbye). Read and drop its bytes
            // until it closes: closing on unread bytes would reset the
            // connection and could destroy what we sent last.
            self->drain();
        }
    }));
}

void TlsConnection::drain() {
    if (socketClosed_) return;
    if (drainBuffer_.empty()) drainBuffer_.resize(16'384);
    // Reads from the TCP socket beneath TLS, so the bytes are dropped undecrypted. The loop ends
    // when the peer closes, on an error, or when the grace timer closes the socket and aborts the
    // read.
    stream_.next_layer().async_read_some(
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
    // Set first so that later calls return at once. Closing completes outstanding operations as
    // aborted, and their handlers then release their hold on the connection.
    socketClosed_ = true;
    // A failed connection keeps its phase instead of becoming closed.
    if (phase_ != Phase::failed) phase_ = Phase::closed;
    timer_.cancel();
    resolver_.cancel();
    std::error_code ignored;
    stream_.lowest_layer().close(ignored);
}

}  // namespace orvia
