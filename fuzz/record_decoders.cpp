// Feeds arbitrary bodies to every record decoder of the protocol. The first
// byte chooses the record; the rest is the body. A body that decodes must
// survive validation without crashing, encode again, and decode from its own
// encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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

namespace {

using namespace orvia;

template <class T>
concept Validating = requires(const T& t) { t.validate(); };

template <class T>
void exercise(std::string_view body) {
    T value;
    try {
        value = json::decode<T>(body);
    } catch (const json::JsonError&) {
        return;
    }
    if constexpr (Validating<T>) {
        try {
            value.validate();
        } catch (const OrviaError&) {
        }
    }
    const std::string again = json::encode(value);
    try {
        (void)json::decode<T>(again);
    } catch (const json::JsonError&) {
        std::abort();  // our own output must read back
    }
}

using Decoder = void (*)(std::string_view);

constexpr Decoder decoders[] = {
    exercise<Enrollment>,        exercise<Hello>,          exercise<Welcome>,
    exercise<SessionResume>,     exercise<VideoAttachment>, exercise<PermissionState>,
    exercise<Failure>,           exercise<PeerRecord>,     exercise<std::vector<PeerRecord>>,
    exercise<InputCommand>,      exercise<SourceSelection>, exercise<VideoFormat>,
    exercise<CursorState>,       exercise<SystemCursorImage>, exercise<VideoAcknowledgement>,
    exercise<std::vector<CaptureSource>>, exercise<UtilityRequest>, exercise<UtilityResult>,
    exercise<UtilityStatus>,     exercise<UtilityApp>,     exercise<AudioPacket>,
    exercise<PlaybackInfo>,      exercise<FileOffer>,      exercise<FileChunk>,
    exercise<FileFinish>,        exercise<FileReceipt>,    exercise<FileReveal>,
    exercise<DownloadsStatus>,   exercise<RemoteFilePage>, exercise<RemoteFileItem>,
    exercise<std::uint64_t>,     exercise<Uuid>,
};
constexpr std::size_t decoderCount = sizeof(decoders) / sizeof(decoders[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t choice = data[0];
    if (choice < decoderCount) {
        decoders[choice](body);
    } else if (choice == 200) {
        try {
            (void)MediaFrame::decode(std::span<const std::uint8_t>(data + 1, size - 1));
        } catch (const OrviaError&) {
        }
    } else if (choice == 201) {
        try {
            (void)PairingInvitation::parse(body, Date{0});
        } catch (const std::exception&) {
        }
    }
    return 0;
}
