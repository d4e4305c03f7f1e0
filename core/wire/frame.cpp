#include "core/wire/frame.hpp"

#include <algorithm>
#include <cstring>

#include "core/orvia_error.hpp"

namespace orvia {
namespace {

constexpr std::array<std::uint8_t, 4> magic{'O', 'R', 'V', '1'};

std::uint32_t readUint32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint16_t readUint16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

struct Header {
    MessageKind kind{};
    std::size_t length = 0;
    const char* error = nullptr;  // set when the header is refused
};

// Checks one complete header, in the protocol's order: magic, reserved field,
// kind code, then the body length against that kind's limit.
Header parseHeader(const std::uint8_t* p) {
    Header header;
    if (!std::equal(magic.begin(), magic.end(), p) || readUint16(p + 10) != 0) {
        header.error = "Unsupported Orvia protocol header.";
        return header;
    }
    const auto kind = messageKindFromCode(readUint16(p + 8));
    if (!kind) {
        header.error = "Unsupported Orvia protocol header.";
        return header;
    }
    header.kind = *kind;
    header.length = readUint32(p + 4);
    if (header.length > bodyLimit(*kind)) header.error = "Invalid message length.";
    return header;
}

// Appends `size` bytes in pieces of at most 2 KiB. glibc copies larger blocks
// with `rep movsb`, which on some processors runs several times slower when
// source and destination are not equally aligned, and the 12-byte header makes
// that the usual case for message bodies.
void appendBytes(Bytes& to, const std::uint8_t* from, std::size_t size) {
    constexpr std::size_t piece = 2048;
    for (std::size_t done = 0; done < size; done += piece) {
        const std::size_t n = std::min(piece, size - done);
        to.insert(to.end(), from + done, from + done + n);
    }
}

}  // namespace

Bytes writeFrame(MessageKind kind, const Bytes& body) {
    if (body.size() > bodyLimit(kind)) throw OrviaError::invalid("Message exceeds its size limit.");
    const auto length = static_cast<std::uint32_t>(body.size());
    const std::uint16_t kindCode = code(kind);
    const std::array<std::uint8_t, frameHeaderSize> header{
        magic[0], magic[1], magic[2], magic[3],
        static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
        static_cast<std::uint8_t>(kindCode >> 8), static_cast<std::uint8_t>(kindCode), 0, 0};
    Bytes frame;
    frame.reserve(frameHeaderSize + body.size());
    frame.assign(header.begin(), header.end());
    appendBytes(frame, body.data(), body.size());
    return frame;
}

std::size_t MessageReader::bufferedSize() const {
    return staged_.size() + (partial_ ? frameHeaderSize + partial_->body.size() : 0);
}

Bytes MessageReader::bufferedBytes() const {
    Bytes bytes;
    bytes.reserve(bufferedSize());
    if (partial_) {
        bytes.insert(bytes.end(), partial_->header.begin(), partial_->header.end());
        bytes.insert(bytes.end(), partial_->body.begin(), partial_->body.end());
    }
    bytes.insert(bytes.end(), staged_.begin(), staged_.end());
    return bytes;
}

std::vector<WireMessage> MessageReader::append(const std::uint8_t* data, std::size_t size) {
    if (size > receiveBufferLimit - bufferedSize()) throw OrviaError::invalid("Receive buffer exceeded.");

    std::vector<WireMessage> messages;
    // First the rest of a body that is already under way.
    if (partial_) {
        const std::size_t take = std::min(size, partial_->length - partial_->body.size());
        appendBytes(partial_->body, data, take);
        data += take;
        size -= take;
        if (partial_->body.size() < partial_->length) return messages;
        messages.emplace_back(partial_->kind, std::move(partial_->body));
        partial_.reset();
        if (size == 0) return messages;
    }

    // Then whole frames, consumed by offset; the unread tail is moved to the
    // front once at the end.
    appendBytes(staged_, data, size);
    std::size_t offset = 0;
    while (staged_.size() - offset >= frameHeaderSize) {
        const std::uint8_t* frame = staged_.data() + offset;
        const Header header = parseHeader(frame);
        if (header.error) {
            staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(offset));
            throw OrviaError::invalid(header.error);
        }
        const std::size_t available = staged_.size() - offset - frameHeaderSize;
        if (available < header.length) {
            // The body is still arriving: it continues in `partial_`, and every
            // staged byte from here on belongs to it.
            auto& partial = partial_.emplace();
            std::copy(frame, frame + frameHeaderSize, partial.header.begin());
            partial.kind = header.kind;
            partial.length = header.length;
            partial.body.reserve(header.length);
            appendBytes(partial.body, frame + frameHeaderSize, available);
            staged_.clear();
            return messages;
        }
        Bytes body;
        body.reserve(header.length);
        appendBytes(body, frame + frameHeaderSize, header.length);
        messages.emplace_back(header.kind, std::move(body));
        offset += frameHeaderSize + header.length;
    }
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(offset));
    return messages;
}

}  // namespace orvia
