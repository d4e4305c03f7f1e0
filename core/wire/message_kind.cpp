/*
 * Maps received 16-bit codes to kinds, and kinds to text for display. The frame parser relies on
 * the first mapping to refuse a header before it looks up the body limit for its kind. Both
 * functions repeat knowledge held by the enum, so a new kind needs its code in the ranges here and
 * a case in the switch.
 */
#include "core/wire/message_kind.hpp"

namespace orvia {

std::optional<MessageKind> messageKindFromCode(std::uint16_t code) {
    // The enum has a fixed underlying type, so the cast below would accept every 16-bit value;
    // only these ranges keep out 0, the gaps 17-19, 25-29 and 37-39, and codes above 47. For
    // example, 24 yields cursorImage and 25 yields none.
    if ((code >= 1 && code <= 16) || (code >= 20 && code <= 24) || (code >= 30 && code <= 36) ||
        (code >= 40 && code <= 47)) {
        return static_cast<MessageKind>(code);
    }
    return std::nullopt;
}

std::string_view messageKindName(MessageKind kind) {
    // Without a default label, compilers can warn when an enumerator has no case. Only a value
    // cast from outside the table, such as 17, reaches the fallback.
    switch (kind) {
        case MessageKind::enroll: return "enroll";
        case MessageKind::enrolled: return "enrolled";
        case MessageKind::hello: return "hello";
        case MessageKind::welcome: return "welcome";
        case MessageKind::catalog: return "catalog";
        case MessageKind::selectSource: return "selectSource";
        case MessageKind::input: return "input";
        case MessageKind::stop: return "stop";
        case MessageKind::failure: return "failure";
        case MessageKind::ping: return "ping";
        case MessageKind::pong: return "pong";
        case MessageKind::permissions: return "permissions";
        case MessageKind::cursor: return "cursor";
        case MessageKind::resumeSession: return "resumeSession";
        case MessageKind::handoffNeeded: return "handoffNeeded";
        case MessageKind::refreshSources: return "refreshSources";
        case MessageKind::attachVideo: return "attachVideo";
        case MessageKind::videoFormat: return "videoFormat";
        case MessageKind::videoFrame: return "videoFrame";
        case MessageKind::videoAck: return "videoAck";
        case MessageKind::cursorImage: return "cursorImage";
        case MessageKind::attachFiles: return "attachFiles";
        case MessageKind::fileOffer: return "fileOffer";
        case MessageKind::fileChunk: return "fileChunk";
        case MessageKind::fileFinish: return "fileFinish";
        case MessageKind::fileReceipt: return "fileReceipt";
        case MessageKind::downloadsStatus: return "downloadsStatus";
        case MessageKind::revealFiles: return "revealFiles";
        case MessageKind::utility: return "utility";
        case MessageKind::utilityResult: return "utilityResult";
        case MessageKind::attachAudio: return "attachAudio";
        case MessageKind::audioPacket: return "audioPacket";
        case MessageKind::shareHello: return "shareHello";
        case MessageKind::attachMicrophone: return "attachMicrophone";
        case MessageKind::microphonePacket: return "microphonePacket";
        case MessageKind::microphoneAck: return "microphoneAck";
    }
    return "unknown";
}

}  // namespace orvia
