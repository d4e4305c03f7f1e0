#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"

namespace orvia {

// The binary body of `videoFrame` (Mac to phone). On the wire, big-endian and
// without padding: generation (4 bytes), sequence (8), timestampNanoseconds
// (8), keyframe (1 byte, 1 or 0), then the payload up to the end of the body.
// The payload is the encoded picture as NAL units, each preceded by its 4-byte
// big-endian length, without parameter sets (those travel in `VideoFormat`).
struct MediaFrame {
    static constexpr std::size_t headerSize = 21;
    static constexpr std::size_t maximumBodySize = 4'194'304;  // the videoFrame body limit
    static constexpr std::size_t maximumPayloadSize = maximumBodySize - headerSize;

    std::uint32_t generation = 0;
    std::uint64_t sequence = 0;  // within the encoder configuration, from 0
    std::uint64_t timestampNanoseconds = 0;
    bool keyframe = false;
    Bytes data;

    bool operator==(const MediaFrame&) const = default;

    // What a body says about its frame, without copying the payload.
    struct Header {
        std::uint32_t generation = 0;
        std::uint64_t sequence = 0;
        std::uint64_t timestampNanoseconds = 0;
        bool keyframe = false;
        std::size_t payloadSize = 0;
    };

    // The body bytes. Checks nothing: the producer keeps `data` within
    // `maximumPayloadSize`.
    Bytes encode() const;

    // Reads a body; throws OrviaError "Invalid video frame." for a length
    // outside 22...4,194,304 or a keyframe byte other than 0 and 1. `data` is a
    // copy of the payload.
    static MediaFrame decode(std::span<const std::uint8_t> body);

    // The same checks as `decode`, reading only the header.
    static Header decodeHeader(std::span<const std::uint8_t> body);
};

}  // namespace orvia
