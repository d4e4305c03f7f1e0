#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/date.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/screen_cursor.hpp"
#include "core/records/screen_selection.hpp"
#include "core/records/screen_video_format.hpp"
#include "screen/cursor/cursor_source.hpp"

namespace orvia {

// Screen sharing: the source shown and the one asked for, the receiver's
// frame rate and codec, the capture chain and its revision, the streaming
// activity, and the cursor last sent.
struct ScreenSessionState {
    // The activity held while video streams. Linux throttles no background
    // program, so it carries only its reason.
    struct StreamingActivity {
        static constexpr const char* streamingReason = "Orvia live screen sharing";
        std::string reason = streamingReason;
    };

    std::optional<std::string> sourceID;
    std::optional<Uuid> sourceRequestID;
    std::optional<SourceSelection> queuedSource;
    // A capture start that came while a transition ran (its `activate`); it
    // runs once that transition has ended.
    std::optional<bool> deferredStart;
    TaskHandle catalogTask;
    double lastCatalogRefresh = -std::numeric_limits<double>::infinity();
    std::int64_t receiverFrameRate = 60;
    VideoCodec receiverCodec = VideoCodec::h264;
    bool transitioning = false;
    Task<void> captureTask;
    std::int64_t captureRevision = 0;
    std::optional<StreamingActivity> streamingActivity;
    std::uint64_t lastPointerRevision = 0;
    // The pixels of the last cursor picture sent, to see it change.
    std::optional<CursorPicture> cursorPixels;
    std::optional<SystemCursorImage> sentCursorImage;

    // A source request that waits for its turn is dropped.
    void dropSourceRequest() {
        queuedSource.reset();
        deferredStart.reset();
        sourceRequestID.reset();
    }

    // What the session's end forgets of the source shown and the cursor.
    void forgetSourceAndCursor() {
        sourceID.reset();
        lastPointerRevision = 0;
        cursorPixels.reset();
        sentCursorImage.reset();
    }
};

}  // namespace orvia
