/*
 * Plays a network connection whose events come from the test. Received bytes, an end or an error
 * are stored until a receive asks for them, and sends are kept until the test completes them or
 * the owner cancels. Results and reports are posted to the executor and not called directly. The
 * mutex guards the scripted state, and handlers are copied out of it before they are called.
 */
#include "testing/fake_connection.hpp"

#include <algorithm>
#include <utility>

#include "core/wire/frame.hpp"

namespace orvia::testing {

FakeConnection::FakeConnection(std::shared_ptr<Executor> queue, std::optional<std::string> peerPin)
    : handedOut_(std::move(queue)), peerPin_(std::move(peerPin)) {}

void FakeConnection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void FakeConnection::setViabilityHandler(ViabilityHandler handler) {
    std::lock_guard lock(mutex_);
    viabilityHandler_ = std::move(handler);
}

void FakeConnection::setBetterPathHandler(BetterPathHandler handler) {
    std::lock_guard lock(mutex_);
    betterPathHandler_ = std::move(handler);
}

// The label is ignored: each call hands out the same executor.
std::shared_ptr<Executor> FakeConnection::makeQueue(const std::string&) { return handedOut_; }

// Reports no state by itself; the test does that with reportState. Having been started also
// decides whether cancel reports the cancelled state.
void FakeConnection::start(std::shared_ptr<Executor> queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    started_ = true;
}

// Work posted before start goes to the handed-out queue. Many callers hold the mutex here, so the
// executor must queue the work: running it inline would deadlock as soon as a completion called
// back into the connection.
void FakeConnection::post(std::function<void()> work) {
    auto queue = queue_ ? queue_ : handedOut_;
    queue->post(std::move(work));
}

// The minimum is ignored, so even one byte completes a receive. One receive is held at a time; the
// caller must wait for its completion before asking again, since a second request takes the place
// of the first.
void FakeConnection::receive(std::size_t, std::size_t maximum, ReceiveCompletion completion) {
    std::unique_lock lock(mutex_);
    // Counts requests made after cancel as well, although those do not change the last maximum.
    ++receiveCount_;
    if (cancelled_) {
        post([completion = std::move(completion)] { completion({}, false, cancelledError); });
        return;
    }
    receive_ = std::move(completion);
    receiveMaximum_ = maximum;
    serveReceive(lock);
}

// Completes the waiting receive if there is something to give it. The lock parameter is not used;
// it shows that the caller must hold the mutex. Stored bytes go first, then the end of the stream,
// then the error, so data delivered before a failure is still read.
void FakeConnection::serveReceive(std::unique_lock<std::mutex>&) {
    if (!receive_) return;
    if (!inbound_.empty()) {
        // With 10 bytes stored and a maximum of 4, three receives get 4, 4 and 2 bytes.
        const std::size_t take = std::min(receiveMaximum_, inbound_.size());
        Bytes data(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(take));
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(take));
        // Worked out after the erase, so the end is flagged with the last bytes and not with an
        // earlier part.
        const bool complete = inbound_.empty() && inboundComplete_;
        post([completion = std::move(*receive_), data = std::move(data), complete]() mutable {
            completion(std::move(data), complete, std::nullopt);
        });
        // Moving the completion out leaves the optional engaged, so it must be reset or the
        // receive would still count as pending.
        receive_.reset();
    } else if (inboundComplete_) {
        post([completion = std::move(*receive_)] { completion({}, true, std::nullopt); });
        receive_.reset();
    } else if (inboundError_) {
        // The error stays stored, so later receives fail with it too.
        post([completion = std::move(*receive_), error = *inboundError_] { completion({}, false, error); });
        receive_.reset();
    }
}

void FakeConnection::send(Bytes data, SendCompletion completion) {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        post([completion = std::move(completion)] { completion(cancelledError); });
        return;
    }
    // The size has to be read before the data is moved into sent_ below. A send refused after
    // cancel reaches neither list.
    sends_.push_back({data.size(), std::move(completion)});
    sent_.push_back(std::move(data));
}

void FakeConnection::cancel() {
    std::lock_guard lock(mutex_);
    // A second cancel does nothing, which keeps completions and the cancelled state from being
    // reported twice.
    if (cancelled_) return;
    cancelled_ = true;
    // Posted in the order sends, receive, state, so on a queue that keeps order the owner sees its
    // work fail before it hears of the cancelled state.
    for (auto& send : sends_) post([completion = std::move(send.completion)] { completion(cancelledError); });
    sends_.clear();
    if (receive_) {
        post([completion = std::move(*receive_)] { completion({}, false, cancelledError); });
        receive_.reset();
    }
    if (started_) {
        // The weak pointer keeps queued work from prolonging the connection's life; if it is gone,
        // the report is dropped.
        post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->callStateHandler(ConnectionState::cancelled, std::nullopt);
        });
    }
}

std::optional<std::string> FakeConnection::peerPin() const {
    std::lock_guard lock(mutex_);
    return peerPin_;
}

std::optional<NetworkEndpoint> FakeConnection::remoteEndpoint() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
}

// Copies the handler under the lock and calls it outside, so it may cancel or replace handlers.
// The lookup happens when the posted work runs, so a handler set after reportState still gets the
// report.
void FakeConnection::callStateHandler(ConnectionState state, std::optional<ConnectionError> error) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = stateHandler_;
    }
    if (handler) handler(state, error);
}

void FakeConnection::reportState(ConnectionState state, std::optional<ConnectionError> error) {
    post([weak = weak_from_this(), state, error] {
        if (auto self = weak.lock()) self->callStateHandler(state, error);
    });
}

void FakeConnection::reportViability(bool viable) {
    post([weak = weak_from_this(), viable] {
        auto self = weak.lock();
        if (!self) return;
        ViabilityHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->viabilityHandler_;
        }
        if (handler) handler(viable);
    });
}

void FakeConnection::reportBetterPath(bool available) {
    post([weak = weak_from_this(), available] {
        auto self = weak.lock();
        if (!self) return;
        BetterPathHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->betterPathHandler_;
        }
        if (handler) handler(available);
    });
}

void FakeConnection::deliver(const Bytes& data, bool isComplete) {
    std::unique_lock lock(mutex_);
    inbound_.insert(inbound_.end(), data.begin(), data.end());
    // Once set, the end stays set, even if a later delivery passes false.
    inboundComplete_ = inboundComplete_ || isComplete;
    serveReceive(lock);
}

// Joins the frames into one delivery, though a receive with a small maximum can still split them.
void FakeConnection::deliverFrames(const std::vector<WireMessage>& messages) {
    Bytes chunk;
    for (const auto& message : messages) {
        const Bytes frame = writeFrame(message.kind, message.body);
        chunk.insert(chunk.end(), frame.begin(), frame.end());
    }
    deliver(chunk);
}

void FakeConnection::deliverError(ConnectionError error) {
    std::unique_lock lock(mutex_);
    inboundError_ = std::move(error);
    serveReceive(lock);
}

void FakeConnection::completeSends(std::optional<std::size_t> count, std::optional<ConnectionError> error) {
    std::lock_guard lock(mutex_);
    std::size_t left = count.value_or(sends_.size());
    // A count above the number outstanding stops at the empty queue: with 3 sends and a count of
    // 5, three complete. A count of 0 completes none.
    while (left-- > 0 && !sends_.empty()) {
        post([completion = std::move(sends_.front().completion), error] { completion(error); });
        sends_.pop_front();
    }
}

void FakeConnection::setPeerPin(std::optional<std::string> pin) {
    std::lock_guard lock(mutex_);
    peerPin_ = std::move(pin);
}

void FakeConnection::setRemoteEndpoint(std::optional<NetworkEndpoint> endpoint) {
    std::lock_guard lock(mutex_);
    endpoint_ = std::move(endpoint);
}

bool FakeConnection::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool FakeConnection::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool FakeConnection::hasStateHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(stateHandler_);
}

std::size_t FakeConnection::receiveCount() const {
    std::lock_guard lock(mutex_);
    return receiveCount_;
}

bool FakeConnection::receivePending() const {
    std::lock_guard lock(mutex_);
    return receive_.has_value();
}

std::size_t FakeConnection::lastReceiveMaximum() const {
    std::lock_guard lock(mutex_);
    return receiveMaximum_;
}

std::vector<Bytes> FakeConnection::sentFrames() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<WireMessage> FakeConnection::sentMessages() const {
    MessageReader reader;
    std::vector<WireMessage> messages;
    // One reader takes all sends in order. sentFrames locks for itself, so the mutex must not be
    // held here.
    for (const auto& frame : sentFrames()) {
        auto parsed = reader.append(frame);
        messages.insert(messages.end(), parsed.begin(), parsed.end());
    }
    return messages;
}

std::size_t FakeConnection::pendingSends() const {
    std::lock_guard lock(mutex_);
    return sends_.size();
}

}  // namespace orvia::testing
