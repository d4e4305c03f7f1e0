#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvia {

// The 36 message kinds; the value is the 16-bit wire code.
enum class MessageKind : std::uint16_t {
    enroll = 1,
    enrolled = 2,
    hello = 3,
    welcome = 4,
    catalog = 5,
    selectSource = 6,
    input = 7,
    stop = 8,
    failure = 9,
    ping = 10,
    pong = 11,
    permissions = 12,
    cursor = 13,
    resumeSession = 14,
    handoffNeeded = 15,
    refreshSources = 16,
    attachVideo = 20,
    videoFormat = 21,
    videoFrame = 22,
    videoAck = 23,
    cursorImage = 24,
    attachFiles = 30,
    fileOffer = 31,
    fileChunk = 32,
    fileFinish = 33,
    fileReceipt = 34,
    downloadsStatus = 35,
    revealFiles = 36,
    utility = 40,
    utilityResult = 41,
    attachAudio = 42,
    audioPacket = 43,
    shareHello = 44,
    attachMicrophone = 45,
    microphonePacket = 46,
    microphoneAck = 47,
};

inline constexpr std::size_t videoFrameBodyLimit = 4'194'304;
inline constexpr std::size_t messageBodyLimit = 131'072;

// The kind with this wire code, or none for a code outside the table.
std::optional<MessageKind> messageKindFromCode(std::uint16_t code);

inline constexpr std::uint16_t code(MessageKind kind) { return static_cast<std::uint16_t>(kind); }

// Largest body a message of this kind may carry, in both directions.
inline constexpr std::size_t bodyLimit(MessageKind kind) {
    return kind == MessageKind::videoFrame ? videoFrameBodyLimit : messageBodyLimit;
}

// The kind's name as declared ("videoFrame"), for logs and tests.
std::string_view messageKindName(MessageKind kind);

}  // namespace orvia
