#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/capture_source.hpp"
#include "core/records/screen_video_format.hpp"
#include "core/wire/wire_message.hpp"
#include "screen/capture/capture_end.hpp"
#include "screen/capture/capture_selection_geometry.hpp"

namespace orvia {

// Where a capture engine delivers, fixed when it is made. Each may be called
// on the engine's own queues.
struct CaptureSinks {
    std::function<void(WireMessage message)> onMessage;  // videoFormat, videoFrame
    std::function<bool()> reserveFrame;                  // a frame credit, or false
    std::function<void()> abandonFrame;                  // a credit given back
    std::function<std::int64_t()> targetBitrate;         // bit/s
    std::function<void(const CaptureEnd& end)> onEnd;    // the running stream ended by itself
};

// What one start asks for.
struct CaptureRequest {
    std::optional<std::string> sourceID;  // the first display when absent
    int frameRate = 60;
    VideoCodec codec = VideoCodec::h264;
    std::optional<Uuid> selectionID;  // the phone's request, named in the stream's format
    bool activateWindow = false;      // a chosen window is brought forward first
    // Runs once, right after the capture generation changed.
    std::function<void()> onRestart;
};

// Captures one display or window and encodes it for the media channel.
// `start` and `stop` are awaited on the main executor one at a time (the
// host chains them).
class CaptureEngine {
public:
    virtual ~CaptureEngine() = default;

    // Starts capturing; none once the stream runs, else why it did not
    // start. Throws only when cancelled.
    virtual Task<std::optional<CaptureEnd>> start(CaptureRequest request) = 0;
    // Stops the stream and the encoder; never fails.
    virtual Task<void> stop() = 0;

    // The displays and windows the phone may choose from (the catalog),
    // with each application's icon id from `iconLookup`, which is called on
    // the main executor. Throws with the system's text when they cannot be
    // read.
    virtual Task<std::vector<CaptureSource>> listCaptureSources(
        std::function<std::optional<std::string>(const std::string& bundleURL)> iconLookup) = 0;

    // The frame rate of the current or last stream configuration (60 before
    // the first), and whether its encoder session keeps the bitrate close to
    // the average.
    virtual int targetFrameRate() const = 0;
    virtual bool usesLowLatencyRateControl() const = 0;

    // Any thread.
    virtual void requestKeyframe() = 0;
    virtual void scheduleSubmit() = 0;
};

// A capture engine and the view of its selection, made together over one
// set of sinks.
struct CapturePorts {
    std::shared_ptr<CaptureEngine> engine;
    std::shared_ptr<CaptureSelectionGeometry> selection;
};

}  // namespace orvia
