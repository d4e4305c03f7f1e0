/*
 * Hands messages from a producer to one waiting task through a bounded queue. The waiter is only a
 * wake-up signal: the message or the end is kept in the members, which the consumer looks at again
 * after each wake.
 */
#include "files/share/message_stream.hpp"

#include <utility>

namespace orvia {

void MessageStream::yield(WireMessage message) {
    if (finished_ || buffer_.size() >= capacity_) return;
    buffer_.push_back(std::move(message));
    wake();
}

void MessageStream::finish(std::exception_ptr error) {
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
    wake();
}

void MessageStream::wake() {
    // Taken out before it is resolved, so a consumer that waits again can store a new resolver
    // without losing it here.
    if (auto waiter = std::exchange(waiter_, std::nullopt)) waiter->resolve();
}

Task<std::optional<WireMessage>> MessageStream::next() {
    for (;;) {
        if (!buffer_.empty()) {
            WireMessage message = std::move(buffer_.front());
            buffer_.pop_front();
            co_return message;
        }
        if (finished_) {
            if (error_) std::rethrow_exception(error_);
            co_return std::nullopt;
        }
        Completion<void> arrival;
        waiter_ = arrival.resolver();
        bool abandoned = false;
        try {
            co_await arrival;
        } catch (const TaskCancelled&) {
            abandoned = true;
        }
        if (abandoned) {
            // Drops the resolver of the wait that ended, so a later message does not wake it.
            waiter_.reset();
            throw Abandoned();
        }
    }
}

}  // namespace orvia
