/*
 * Converts video frames to and from their binary body byte by byte, so the result does not depend
 * on the machine's byte order. `decode` leaves the checks to `decodeHeader` and copies the payload
 * only after they pass.
 */
#include "core/records/screen_media_frame.hpp"

#include "core/orvia_error.hpp"

namespace orvia {
namespace {

template <class T>
void putBigEndian(Bytes& out, T value) {
    // Shifts run from the top byte down: a 4-byte value uses 24, 16, 8 and 0, so 0x01020304 goes
    // out as 01 02 03 04.
    for (int shift = static_cast<int>(sizeof(T) * 8) - 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

template <class T>
T readBigEndian(std::span<const std::uint8_t> body, std::size_t offset) {
    // Does no bounds check; the caller must ensure that `offset + sizeof(T)` lies within the body.
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | body[offset + i]);
    return value;
}

}  // namespace

Bytes MediaFrame::encode() const {
    Bytes out;
    out.reserve(headerSize + data.size());
    putBigEndian(out, generation);
    putBigEndian(out, sequence);
    putBigEndian(out, timestampNanoseconds);
    out.push_back(keyframe ? 1 : 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

MediaFrame::Header MediaFrame::decodeHeader(std::span<const std::uint8_t> body) {
    // The extra 1 demands a non-empty payload, and this test must precede the indexed reads below.
    if (body.size() < headerSize + 1 || body.size() > maximumBodySize)
        throw OrviaError::invalid("Invalid video frame.");
    // The flag follows 4 + 8 + 8 bytes of numbers.
    const std::uint8_t flag = body[20];
    if (flag > 1) throw OrviaError::invalid("Invalid video frame.");
    return Header{.generation = readBigEndian<std::uint32_t>(body, 0),
                  .sequence = readBigEndian<std::uint64_t>(body, 4),
                  .timestampNanoseconds = readBigEndian<std::uint64_t>(body, 12),
                  .keyframe = flag == 1,
                  .payloadSize = body.size() - headerSize};
}

MediaFrame MediaFrame::decode(std::span<const std::uint8_t> body) {
    const Header header = decodeHeader(body);
    MediaFrame frame;
    frame.generation = header.generation;
    frame.sequence = header.sequence;
    frame.timestampNanoseconds = header.timestampNanoseconds;
    frame.keyframe = header.keyframe;
    frame.data.assign(body.begin() + headerSize, body.end());
    return frame;
}

}  // namespace orvia
