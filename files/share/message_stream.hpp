#pragma once
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>

#include "base/completion.hpp"
#include "base/task.hpp"
#include "core/wire/wire_message.hpp"

namespace orvia {

// The messages of one channel on their way to the one task that waits for
// them, with a small buffer. A message that arrives while the buffer is full
// is dropped: the oldest stay, the newest goes. The stream ends once, with or
// without an error; what is buffered is still handed out before the end.
//
// Threads: every call runs on one executor (the share client's main
// executor); the stream is not thread-safe.
class MessageStream {
public:
    explicit MessageStream(std::size_t capacity) : capacity_(capacity) {}
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    // Producer. Both are ignored once the stream has ended.
    void yield(WireMessage message);
    void finish(std::exception_ptr error = nullptr);

    // Thrown by next() when the waiting task is cancelled during its wait.
    class Abandoned : public std::exception {
    public:
        const char* what() const noexcept override { return "The wait for a message was given up."; }
    };

    // Consumer: the next message; none when the stream ended without an
    // error; the stream's error when it ended with one; Abandoned when the
    // waiting task was cancelled while it waited. One waiter at a time.
    Task<std::optional<WireMessage>> next();

    bool finished() const { return finished_; }
    std::size_t buffered() const { return buffer_.size(); }

private:
    void wake();

    std::size_t capacity_;
    std::deque<WireMessage> buffer_;
    bool finished_ = false;
    std::exception_ptr error_;
    std::optional<CompletionResolver<void>> waiter_;
};

}  // namespace orvia
