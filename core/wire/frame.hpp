#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "core/wire/message_kind.hpp"
#include "core/wire/wire_message.hpp"

namespace orvia {

// A frame is a 12-byte header ("ORV1", 32-bit body length, 16-bit kind code,
// 16 reserved zero bits; all big-endian) followed by the body.
inline constexpr std::size_t frameHeaderSize = 12;

// The most bytes one receive of a channel hands the reader.
inline constexpr std::size_t receiveChunkLimit = 65'536;

// Most bytes a reader ever holds: the largest frame plus one largest receive.
inline constexpr std::size_t receiveBufferLimit = frameHeaderSize + videoFrameBodyLimit + receiveChunkLimit;

// The complete frame of one message, as one contiguous byte string. Throws
// OrviaError "Message exceeds its size limit." when the body is longer than
// the kind's limit.
Bytes writeFrame(MessageKind kind, const Bytes& body);

// The receive-side parser of one connection. Not thread-safe: it belongs to
// one channel and runs on that channel's queue.
class MessageReader {
public:
    // Adds one received chunk and returns every message that is now complete,
    // in arrival order. Throws OrviaError with "Receive buffer exceeded.",
    // "Unsupported Orvia protocol header." or "Invalid message length.". On
    // failure the messages of this chunk are discarded and the buffered bytes
    // start at the offending header; the reader is not meant to be used again.
    std::vector<WireMessage> append(const std::uint8_t* data, std::size_t size);
    std::vector<WireMessage> append(const Bytes& chunk) { return append(chunk.data(), chunk.size()); }

    // Number of received bytes not yet consumed (never above receiveBufferLimit).
    std::size_t bufferedSize() const;
    // A copy of those bytes, in arrival order.
    Bytes bufferedBytes() const;

private:
    // A frame whose header is checked and whose body is still arriving. Its
    // body is filled straight from the received chunks so that large bodies
    // are copied only once.
    struct PartialFrame {
        std::array<std::uint8_t, frameHeaderSize> header;
        MessageKind kind;
        std::size_t length;
        Bytes body;
    };

    // Bytes that do not belong to a partial frame: at most an incomplete header
    // between calls (or, after a failure, the offending header onwards). Empty
    // while `partial_` is set.
    Bytes staged_;
    std::optional<PartialFrame> partial_;
};

}  // namespace orvia
