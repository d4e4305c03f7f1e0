#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/input/input_command.hpp"
#include "core/records/capture_source.hpp"
#include "core/records/screen_video_format.hpp"
#include "core/wire/wire_message.hpp"
#include "screen/input/input_service.hpp"

namespace orvia {

// Captures one display or window and encodes it for the media channel. The
// host wires its callbacks once, at construction; `start` and `stop` are
// awaited on the main executor one at a time (the host chains them).
class CaptureEngine {
public:
    virtual ~CaptureEngine() = default;

    // Wiring, set once before the first start; each may be called on the
    // engine's own queues.
    virtual void setOnMessage(std::function<void(WireMessage message)> callback) = 0;  // videoFormat, videoFrame
    virtual void setReserveFrame(std::function<bool()> callback) = 0;                  // a frame credit, or false
    virtual void setAbandonFrame(std::function<void()> callback) = 0;                  // a credit given back
    virtual void setTargetBitrate(std::function<std::int64_t()> callback) = 0;         // bit/s
    virtual void setOnError(std::function<void(const std::string& text)> callback) = 0;  // the stream stopped

    // Starts capturing `sourceID` (the first display when absent). `onRestart`
    // runs once, right after the capture generation changed. Throws with a
    // text for the user.
    virtual Task<void> start(std::optional<std::string> sourceID, int frameRate, VideoCodec codec,
                             std::optional<Uuid> selectionID, bool activate, std::function<void()> onRestart) = 0;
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

    // Main executor.
    virtual std::uint32_t generation() const = 0;
    virtual std::optional<std::int32_t> selectedPID() const = 0;  // the shared window's process
    virtual void clearInputDragWindow() = 0;
    virtual std::optional<ScreenRect> selectedWindowBounds() = 0;
    // Where the command lands; absent when it must not be injected.
    virtual std::optional<ScreenRect> inputGeometry(const InputCommand& command, bool continuingDrag) = 0;
};

}  // namespace orvia
