/*
 * Carries framed messages over one connection, keeping its working state on one queue. Outgoing
 * messages are framed and handed to the connection with their length counted as backlog; incoming
 * bytes are cut into messages and passed to a callback. Refused frames, excess backlog or traffic,
 * stalled sends and connection errors all end in closeOnQueue, which acts once, so the first
 * reason stands. The callbacks and the peer's pin are guarded by callbackLock_ instead, so other
 * threads may reach them.
 */
#include "core/channel/channel.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace orvia {

std::shared_ptr<Channel> Channel::create(std::shared_ptr<Connection> connection) {
    // Made before the connection is moved into the other overload; in a single call expression the
    // move could come first.
    auto queue = connection->makeQueue(queueLabel);
    return create(std::move(connection), std::move(queue));
}

std::shared_ptr<Channel> Channel::create(std::shared_ptr<Connection> connection, std::shared_ptr<Executor> queue) {
    return std::shared_ptr<Channel>(new Channel(std::move(connection), std::move(queue)));
}

Channel::Channel(std::shared_ptr<Connection> connection, std::shared_ptr<Executor> queue)
    : id_(Uuid::random()),
      connection_(std::move(connection)),
      queue_(std::move(queue)),
      receiveWindow_(queue_->clocks().uptime()) {}

// Nothing of the channel runs now: its queued work and the connection's
// handlers hold it weakly. A channel released while open ends its connection,
// which completes every send still outstanding.
Channel::~Channel() {
    // closeOnQueue has already cancelled the timer and the connection.
    if (closed_) return;
    if (timer_) queue_->cancel(*timer_);
    connection_->setStateHandler({});
    connection_->setViabilityHandler({});
    connection_->setBetterPathHandler({});
    connection_->cancel();
}

// Empty until the connection is ready; the lock lets any thread ask.
std::optional<std::string> Channel::peerPin() const {
    std::lock_guard lock(callbackLock_);
    return peerPin_;
}

// Hands out a shared copy, so the callback runs without the lock and stays alive even if it is
// replaced or dropped during its own call.
template <class F>
std::shared_ptr<const F> Channel::callback(const std::shared_ptr<const F>& slot) const {
    std::lock_guard lock(callbackLock_);
    return slot;
}

template <class F>
void Channel::setCallback(std::shared_ptr<const F>& slot, F callback) {
    // Declared before the lock: whatever is replaced or refused is destroyed
    // after the lock is released, so its captures may call back in.
    std::shared_ptr<const F> replaced = callback ? std::make_shared<const F>(std::move(callback)) : nullptr;
    std::lock_guard lock(callbackLock_);
    // After closing, a new callback is refused, since nothing would release it again before the
    // channel itself goes.
    if (callbacksDropped_) return;
    std::swap(slot, replaced);
}

void Channel::setOnReady(ReadyCallback callback) { setCallback(onReady_, std::move(callback)); }
void Channel::setOnMessage(MessageCallback callback) { setCallback(onMessage_, std::move(callback)); }
void Channel::setOnClose(CloseCallback callback) { setCallback(onClose_, std::move(callback)); }
void Channel::setOnViabilityChanged(ViabilityCallback callback) {
    setCallback(onViabilityChanged_, std::move(callback));
}
void Channel::setOnBetterPath(BetterPathCallback callback) { setCallback(onBetterPath_, std::move(callback)); }

double Channel::now() const { return queue_->clocks().uptime(); }

// Does its work on the queue, where started_ makes a second call harmless. The handlers hold the
// channel weakly, because the channel owns the connection and a strong capture would keep both
// alive. They are installed before the connection starts so that no early state is missed.
void Channel::start() {
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->closed_ || self->started_) return;
        self->started_ = true;
        Connection& connection = *self->connection_;
        connection.setViabilityHandler([weak](bool viable) {
            auto channel = weak.lock();
            if (!channel || channel->closed_) return;
            if (auto callback = channel->callback(channel->onViabilityChanged_)) (*callback)(viable);
        });
        connection.setBetterPathHandler([weak](bool available) {
            auto channel = weak.lock();
            if (!channel || channel->closed_ || !available) return;
            if (auto callback = channel->callback(channel->onBetterPath_)) (*callback)();
        });
        connection.setStateHandler([weak](ConnectionState state, const std::optional<ConnectionError>& error) {
            if (auto channel = weak.lock()) channel->handleState(state, error);
        });
        connection.start(self->queue_);
        self->nextTick_ = self->now() + watchdogInterval;
        self->armWatchdog();
    });
}

void Channel::handleState(ConnectionState state, const std::optional<ConnectionError>& error) {
    if (closed_) return;
    switch (state) {
        case ConnectionState::waiting:
            // A connect that is refused or times out waits for a better moment;
            // only a TLS failure ends the channel.
            if (error && error->isTls) closeOnQueue(closeReason(*error));
            break;
        case ConnectionState::failed:
            closeOnQueue(error ? closeReason(*error) : std::string(channel_reason::disconnected));
            break;
        case ConnectionState::ready: {
            auto pin = connection_->peerPin();
            if (!pin) {
                closeOnQueue(std::string(channel_reason::peerIdentityMissing));
                break;
            }
            {
                // Stored before onReady runs, so that the callback can already ask for peerPin.
                std::lock_guard lock(callbackLock_);
                peerPin_ = std::move(pin);
            }
            if (auto onReady = callback(onReady_)) (*onReady)();
            // The first receive waits until onReady returns, so a message callback set there sees
            // the first message. The callback may also have closed the channel, for example
            // through a refused sendFromQueue.
            if (!closed_) receiveNext();
            break;
        }
        case ConnectionState::cancelled:
            closeOnQueue(std::string(channel_reason::disconnected));
            break;
        case ConnectionState::setup:
        case ConnectionState::preparing:
            break;
    }
}

// One receive is outstanding at a time: handleReceive asks for the next only when it has dealt
// with the last, so a slow message callback also slows reading.
void Channel::receiveNext() {
    connection_->receive(1, receiveLimit,
                         [weak = weak_from_this()](Bytes data, bool isComplete, std::optional<ConnectionError> error) {
                             auto self = weak.lock();
                             if (!self || self->closed_) return;
                             self->handleReceive(std::move(data), isComplete, error);
                         });
}

// Handles the bytes before the error or end that came with them, so messages in the last chunk are
// still delivered. A chunk may complete no message, one or several.
void Channel::handleReceive(Bytes data, bool isComplete, const std::optional<ConnectionError>& error) {
    if (!data.empty()) {
        std::vector<WireMessage> messages;
        try {
            messages = reader_.append(data);
        } catch (const std::exception& failure) {
            closeOnQueue(closeReason(failure));
            return;
        }
        data = Bytes();
        for (auto& message : messages) {
            const double time = now();
            // The window opens with a message, not at fixed clock times. Message number
            // messagesPerWindow still passes; the one after it in the same window closes the
            // channel undelivered.
            if (time - receiveWindow_ >= receiveWindowSeconds) {
                receiveWindow_ = time;
                receivedCount_ = 0;
            }
            receivedCount_ += 1;
            if (receivedCount_ > messagesPerWindow) {
                closeOnQueue(std::string(channel_reason::rateExceeded));
                return;
            }
            // The slot is read anew for each message: if a callback closes the channel, the slot
            // is empty and the rest of the chunk goes undelivered.
            if (auto onMessage = callback(onMessage_)) (*onMessage)(std::move(message));
        }
    }
    if (error) {
        closeOnQueue(closeReason(*error));
    } else if (isComplete) {
        closeOnQueue(std::string(channel_reason::disconnected));
    } else if (!closed_) {
        receiveNext();
    }
}

// Gives either the frame's bytes or, if the body is refused, the reason as text, which sendOnQueue
// turns into a close.
Channel::Framed Channel::frame(MessageKind kind, const Bytes& body) {
    try {
        return writeFrame(kind, body);
    } catch (const std::exception& failure) {
        return closeReason(failure);
    }
}

void Channel::send(MessageKind kind, Bytes body, SendCompletion completion) {
    // Framed here, on the caller's thread, so that copying a large body
    // stays off the channel's queue; a refused body is reported there.
    Framed framed = frame(kind, body);
    // Frees the caller's copy now, so that a large body is not held beside its frame while
    // posting.
    body = Bytes();
    // The work holds the queue so that it runs even when the channel is gone
    // by then; it then runs only the completion. The call counts in
    // sendsQueued until its work reaches the queue.
    sendsQueued_.fetch_add(1);
    queue_->post([weak = weak_from_this(), queue = queue_, framed = std::move(framed),
                  completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) {
            if (completion) completion();
            return;
        }
        self->sendsQueued_.fetch_sub(1);
        self->sendOnQueue(std::move(framed), std::move(completion));
    });
}

void Channel::sendFromQueue(MessageKind kind, const Bytes& body) {
    ORVIA_ASSERT_ON(*queue_);
    sendOnQueue(frame(kind, body), {});
}

// The completion tells only that the send is over, not that it succeeded: it also runs for a
// closed channel or a refused frame. The channel closes before that, so the completion finds it
// closed.
void Channel::sendOnQueue(Framed framed, SendCompletion completion) {
    if (closed_) {
        if (completion) completion();
        return;
    }
    if (auto* refused = std::get_if<std::string>(&framed)) {
        closeOnQueue(*refused);
        if (completion) completion();
        return;
    }
    Bytes frame = std::move(std::get<Bytes>(framed));
    const std::size_t length = frame.size();
    // A frame that brings the backlog exactly to the limit passes. With a limit of 1000 and 600
    // pending, 400 more bytes are taken and 401 close the channel.
    if (pending_ + length > sendBacklogLimit) {
        closeOnQueue(std::string(channel_reason::backlogExceeded));
        if (completion) completion();
        return;
    }
    pending_ += length;
    // Set only when no send was outstanding; renewing it on each send would let a steady sender
    // hide a stalled connection.
    if (!lastSendProgress_) lastSendProgress_ = now();
    connection_->send(std::move(frame), [weak = weak_from_this(), length, completion = std::move(completion)](
                                            std::optional<ConnectionError> error) {
        if (auto self = weak.lock()) {
            self->pending_ -= length;
            // Sends of 100 and 200 bytes leave 300 pending; the first completion leaves 200 and
            // renews the time, the second leaves 0 and clears it, so an idle channel never counts
            // as stalled.
            if (self->pending_ == 0) {
                self->lastSendProgress_.reset();
            } else {
                self->lastSendProgress_ = self->now();
            }
            if (error) self->closeOnQueue(closeReason(*error));
        }
        if (completion) completion();
    });
}

void Channel::sendInput(const InputCommand& command) {
    sendsQueued_.fetch_add(1);
    queue_->post([weak = weak_from_this(), command] {
        auto self = weak.lock();
        if (!self) return;
        self->sendsQueued_.fetch_sub(1);
        if (self->closed_) return;
        // The buffer decides what leaves now; a move it holds back leaves later, when an earlier
        // move's completion calls acknowledge.
        for (const auto& now : self->pointerWrites_.enqueue(command)) self->sendInputOnQueue(now);
    });
}

void Channel::sendInputOnQueue(const InputCommand& command) {
    Bytes body;
    try {
        body = json::encodeBytes(command);
    } catch (const std::exception& failure) {
        closeOnQueue(closeReason(failure));
        return;
    }
    SendCompletion completion;
    // Only moves are acknowledged. Each move's completion may send the next one, and the closed_
    // check ends that chain when a send is refused.
    if (PointerWriteBuffer::isMove(command)) {
        completion = [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            if (auto next = self->pointerWrites_.acknowledge()) self->sendInputOnQueue(*next);
        };
    }
    sendOnQueue(frame(MessageKind::input, body), std::move(completion));
}

// Closes only once the failure message's send has completed, since closing cancels the connection.
// If the message cannot be encoded, the channel closes at once with the same reason.
void Channel::fail(const std::string& message, std::optional<Failure::Code> code) {
    Bytes body;
    try {
        body = json::encodeBytes(Failure(message, code));
    } catch (const std::exception&) {
        close(message);
        return;
    }
    send(MessageKind::failure, std::move(body), [weak = weak_from_this(), message] {
        if (auto self = weak.lock()) self->closeOnQueue(message);
    });
}

// Sends posted earlier reach the connection first, but closing does not wait for them to complete.
void Channel::close(const std::string& reason) {
    queue_->post([weak = weak_from_this(), reason] {
        if (auto self = weak.lock()) self->closeOnQueue(reason);
    });
}

void Channel::armWatchdog() {
    const double delay = std::max(nextTick_ - now(), 0.0);
    timer_ = queue_->postAfter(delay, ClockKind::uptime, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        self->timer_.reset();
        // Keeps ticks on their schedule and skips missed ones: with an interval of 5 and a tick
        // due at 10, running at 10.2 gives 15 next, running at 21 gives 25.
        const double time = self->now();
        while (self->nextTick_ <= time) self->nextTick_ += watchdogInterval;
        self->checkProgress();
        if (!self->closed_) self->armWatchdog();
    });
}

// Looks only at each tick, so a stalled send may outlast the limit by up to about one watchdog
// interval.
void Channel::checkProgress() {
    if (lastSendProgress_ && now() - *lastSendProgress_ > progressLimitSeconds)
        closeOnQueue(std::string(channel_reason::tooSlow));
}

void Channel::closeOnQueue(const std::string& reason) {
    if (closed_) return;
    // Set first, so that anything called from here that tries to close again returns at once.
    closed_ = true;
    if (timer_) {
        queue_->cancel(*timer_);
        timer_.reset();
    }
    connection_->setStateHandler({});
    connection_->setViabilityHandler({});
    connection_->setBetterPathHandler({});
    connection_->cancel();
    // Must come before the slots are emptied, or the reason would reach nobody.
    if (auto onClose = callback(onClose_)) (*onClose)(reason);
    // Dropped so that no callback runs again and what they captured is
    // released (outside the lock: a capture's destructor may call back in).
    std::shared_ptr<const ReadyCallback> ready;
    std::shared_ptr<const MessageCallback> message;
    std::shared_ptr<const CloseCallback> closed;
    std::shared_ptr<const ViabilityCallback> viability;
    std::shared_ptr<const BetterPathCallback> betterPath;
    // Declared after the five locals, so it unlocks before they are destroyed.
    std::lock_guard lock(callbackLock_);
    callbacksDropped_ = true;
    ready = std::move(onReady_);
    message = std::move(onMessage_);
    closed = std::move(onClose_);
    viability = std::move(onViabilityChanged_);
    betterPath = std::move(onBetterPath_);
}

std::string Channel::closeReason(const ConnectionError& error) {
    if (error.isTls) return std::string(channel_reason::pairingNotVerified);
    return error.description;
}

std::string Channel::closeReason(const std::exception& error) { return error.what(); }

}  // namespace orvia
