#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "screen/capture/capture_end.hpp"
#include "screen/encoder/video_picture.hpp"
#include "screen/geometry/screen_rect.hpp"

namespace orvia {

// What the window system offers for capture at one moment: its displays and
// its windows (including those that are not on screen), each with what the
// catalog and the capture engine need to know about it.

struct ShareableDisplay {
    std::uint32_t displayID = 0;
    ScreenRect frame;                 // global screen points
    double pointPixelScale = 1;       // pixels per point
    // The screen's name for people; absent when the system does not know it.
    std::optional<std::string> screenName;
    // The screen's highest refresh rate; absent when it is not known (a rate
    // of 0 counts as not known).
    std::optional<int> maximumFramesPerSecond;

    bool operator==(const ShareableDisplay&) const = default;
};

// The application that owns a window.
struct ShareableApplication {
    std::int32_t processID = 0;
    std::string applicationName;
    std::string bundleIdentifier;
    // Where the application is described (its desktop entry); absent when
    // none matches.
    std::optional<std::string> bundleURL;
    // A running application that people switch to (it shows in the task
    // list), rather than a helper, panel or background process.
    bool isRegular = false;

    bool operator==(const ShareableApplication&) const = default;
};

struct ShareableWindow {
    std::uint32_t windowID = 0;
    ScreenRect frame;  // global screen points
    std::optional<std::string> title;
    std::int64_t layer = 0;  // 0 for ordinary application windows
    bool isOnScreen = false;
    std::optional<ShareableApplication> owningApplication;

    bool operator==(const ShareableWindow&) const = default;
};

struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableWindow> windows;  // front to back
};

// What a stream captures: one window on its own, or one whole display.
struct CaptureFilter {
    std::uint32_t displayID = 0;
    std::optional<std::uint32_t> windowID;

    bool operator==(const CaptureFilter&) const = default;
};

// How a stream delivers its pictures.
struct CaptureStreamConfiguration {
    int width = 0;  // pixels of every delivered picture
    int height = 0;
    int framesPerSecond = 60;  // at most this many pictures a second
    int queueDepth = 6;        // pictures the stream may hold at once
    bool showsCursor = false;
    bool capturesAudio = false;

    bool operator==(const CaptureStreamConfiguration&) const = default;
};

// The state of one delivered sample.
enum class CaptureFrameStatus : int {
    complete = 0,  // a new picture
    idle = 1,      // nothing changed since the last picture
    blank = 2,
    suspended = 3,
    started = 4,
    stopped = 5,
};

struct CaptureSample {
    // Absent when the sample carries no readable status.
    std::optional<int> status;
    std::optional<VideoPicture> picture;
};

// Where a stream delivers to. `onSample` runs on `sampleQueue`; `onStop`
// (the stream stopped by itself, and how) on any thread.
struct CaptureStreamOutput {
    Executor* sampleQueue = nullptr;
    std::function<void(CaptureSample sample)> onSample;
    std::function<void(const CaptureEnd& end)> onStop;
};

// One running capture of a display or window.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Begins delivering; throws with the system's text when it cannot.
    virtual void start() = 0;
    // Ends delivery; no sample is posted once it returns. Never fails.
    virtual void stop() = 0;
};

// The screen capture of the window system. Its calls may block on the
// window system: never call them on the main executor.
class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;

    // The displays and windows now; throws with the system's text when they
    // cannot be read.
    virtual ShareableContent shareableContent() = 0;

    // A stream of `filter` as `configuration` says, not started yet. Throws
    // when the stream cannot deliver to `output`.
    virtual std::unique_ptr<CaptureStream> makeStream(const CaptureFilter& filter,
                                                      const CaptureStreamConfiguration& configuration,
                                                      CaptureStreamOutput output) = 0;
};

}  // namespace orvia
