#pragma once
// The records of the protocol as the record fuzz target feeds them: the first
// byte of an input selects the record, the rest is its body. A body that
// decodes is validated (for records with a validation step), must encode
// again, and must decode from its own encoding. A record decoded without the
// whole tree must decode, or fail, exactly as through the tree, both by its
// quick read and by the streaming parser alone.
//
// Shared by the fuzz target and by the test that checks its seeds: every
// record needs at least one seed that decodes and passes validation, or the
// fuzzer seldom gets past the decoder's required keys to the checks that
// guard the host from the phone.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/input/input_command.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/audio.hpp"
#include "core/records/capture_source.hpp"
#include "core/records/failure.hpp"
#include "core/records/file_transfer.hpp"
#include "core/records/handshake.hpp"
#include "core/records/invitation.hpp"
#include "core/records/peer_record.hpp"
#include "core/records/playback.hpp"
#include "core/records/remote_files.hpp"
#include "core/records/screen_acknowledgement.hpp"
#include "core/records/screen_cursor.hpp"
#include "core/records/screen_media_frame.hpp"
#include "core/records/screen_selection.hpp"
#include "core/records/screen_video_format.hpp"
#include "core/records/utility_app.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "core/records/utility_status.hpp"

namespace orvia::fuzzing {

// How far a body got.
enum class RecordOutcome {
    undecodable,  // the decoder refused it
    refused,      // decoded, refused by validation
    accepted,     // decoded and, where the record validates, valid
};

template <class T>
concept Validating = requires(const T& t) { t.validate(); };

// What a decoding gave: the value's encoding, or the error's kind and place.
template <class Read>
std::string decodingOutcome(Read read) {
    try {
        return "value " + json::encode(read());
    } catch (const json::JsonError& e) {
        return "error " + std::to_string(static_cast<int>(e.kind())) + " " + e.detail();
    }
}

template <class T>
RecordOutcome exerciseJson(std::span<const std::uint8_t> bytes) {
    const std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Records read without the whole tree read exactly as through it.
    if constexpr (json::FlatRecord<T>) {
        const auto throughTree = decodingOutcome([&] { return json::fromValue<T>(json::parse(body)); });
        if (decodingOutcome([&] { return json::decode<T>(body); }) != throughTree) std::abort();
        // The streaming parser alone, which reads what the quick read leaves.
        const auto streamed = decodingOutcome([&] {
            static constexpr auto keys = json::detail::fieldKeys<T>();
            std::array<json::Value, keys.size()> values;
            if (json::detail::readScalarMembersStreaming(body, keys, values))
                return json::Codec<T>::decodeFields(values);
            return json::fromValue<T>(json::parse(body));
        });
        if (streamed != throughTree) std::abort();
    }
    T value;
    try {
        value = json::decode<T>(body);
    } catch (const json::JsonError&) {
        return RecordOutcome::undecodable;
    }
    auto outcome = RecordOutcome::accepted;
    if constexpr (Validating<T>) {
        try {
            value.validate();
        } catch (const OrviaError&) {
            outcome = RecordOutcome::refused;
        }
    }
    const std::string again = json::encode(value);
    try {
        (void)json::decode<T>(again);
    } catch (const json::JsonError&) {
        std::abort();  // our own output must read back
    }
    return outcome;
}

// The binary body of `videoFrame`: what decodes encodes to the same bytes.
inline RecordOutcome exerciseMediaFrame(std::span<const std::uint8_t> body) {
    MediaFrame frame;
    try {
        frame = MediaFrame::decode(body);
    } catch (const OrviaError&) {
        return RecordOutcome::undecodable;
    }
    const Bytes again = frame.encode();
    if (!std::equal(again.begin(), again.end(), body.begin(), body.end())) std::abort();
    return RecordOutcome::accepted;
}

// The pairing invitation's text form, read at the reference date's start; a
// valid invitation expires within the following 310 seconds.
inline RecordOutcome exerciseInvitation(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    try {
        (void)PairingInvitation::parse(text, Date{0});
    } catch (const json::JsonError&) {
        return RecordOutcome::undecodable;
    } catch (const OrviaError&) {
        return RecordOutcome::refused;
    }
    return RecordOutcome::accepted;
}

struct RecordKind {
    std::uint8_t selector;  // the input's first byte
    const char* name;
    bool validates;  // passes through a validation step after decoding
    RecordOutcome (*run)(std::span<const std::uint8_t> body);
};

template <class T>
constexpr RecordKind jsonRecord(std::uint8_t selector, const char* name) {
    return RecordKind{selector, name, Validating<T>, exerciseJson<T>};
}

// The selectors stay as they are, so that a kept corpus keeps its meaning.
inline constexpr RecordKind recordKinds[] = {
    jsonRecord<Enrollment>(0, "Enrollment"),
    jsonRecord<Hello>(1, "Hello"),
    jsonRecord<Welcome>(2, "Welcome"),
    jsonRecord<SessionResume>(3, "SessionResume"),
    jsonRecord<VideoAttachment>(4, "VideoAttachment"),
    jsonRecord<PermissionState>(5, "PermissionState"),
    jsonRecord<Failure>(6, "Failure"),
    jsonRecord<PeerRecord>(7, "PeerRecord"),
    jsonRecord<std::vector<PeerRecord>>(8, "PeerRecords"),
    jsonRecord<InputCommand>(9, "InputCommand"),
    jsonRecord<SourceSelection>(10, "SourceSelection"),
    jsonRecord<VideoFormat>(11, "VideoFormat"),
    jsonRecord<CursorState>(12, "CursorState"),
    jsonRecord<SystemCursorImage>(13, "SystemCursorImage"),
    jsonRecord<VideoAcknowledgement>(14, "VideoAcknowledgement"),
    jsonRecord<std::vector<CaptureSource>>(15, "CaptureSources"),
    jsonRecord<UtilityRequest>(16, "UtilityRequest"),
    jsonRecord<UtilityResult>(17, "UtilityResult"),
    jsonRecord<UtilityStatus>(18, "UtilityStatus"),
    jsonRecord<UtilityApp>(19, "UtilityApp"),
    jsonRecord<AudioPacket>(20, "AudioPacket"),
    jsonRecord<PlaybackInfo>(21, "PlaybackInfo"),
    jsonRecord<FileOffer>(22, "FileOffer"),
    jsonRecord<FileChunk>(23, "FileChunk"),
    jsonRecord<FileFinish>(24, "FileFinish"),
    jsonRecord<FileReceipt>(25, "FileReceipt"),
    jsonRecord<FileReveal>(26, "FileReveal"),
    jsonRecord<DownloadsStatus>(27, "DownloadsStatus"),
    jsonRecord<RemoteFilePage>(28, "RemoteFilePage"),
    jsonRecord<RemoteFileItem>(29, "RemoteFileItem"),
    jsonRecord<std::uint64_t>(30, "Sequence"),
    jsonRecord<Uuid>(31, "StreamID"),
    RecordKind{200, "MediaFrame", true, exerciseMediaFrame},
    RecordKind{201, "PairingInvitation", true, exerciseInvitation},
};

// The kind an input selects, or none.
inline const RecordKind* recordKind(std::uint8_t selector) {
    for (const auto& kind : recordKinds) {
        if (kind.selector == selector) return &kind;
    }
    return nullptr;
}

// Runs one fuzz input; an empty input or an unknown selector counts as
// undecodable.
inline RecordOutcome exerciseRecord(std::span<const std::uint8_t> input) {
    if (input.empty()) return RecordOutcome::undecodable;
    const auto* kind = recordKind(input[0]);
    if (!kind) return RecordOutcome::undecodable;
    return kind->run(input.subspan(1));
}

}  // namespace orvia::fuzzing
