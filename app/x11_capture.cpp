/*
 * Assembles the X11 capture engine from its parts and exposes it as CapturePorts. Capture and
 * activation share one X11Desktop, while the geometry source gets a watcher started from the
 * display name. The short overload supplies its own permission checkers and forwards to the full
 * one.
 */
#include "app/x11_capture.hpp"

#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"
#include "platform/x11/x11_capture_system.hpp"
#include "platform/x11/x11_permissions.hpp"
#include "platform/x11/x11_window_activation.hpp"
#include "platform/x11/x11_window_geometry_source.hpp"
#include "screen/capture/live_capture_engine.hpp"

namespace orvia {

CapturePorts makeX11CaptureEngine(CaptureSinks sinks, std::function<bool()> screenRecording,
                                  std::function<bool()> accessibility, std::optional<std::string> display) {
    auto desktop = std::make_shared<X11Desktop>(display);
    LiveCaptureEngine::Dependencies dependencies;
    dependencies.sinks = std::move(sinks);
    dependencies.system = std::make_shared<X11CaptureSystem>(desktop, std::move(screenRecording));
    dependencies.activation = std::make_shared<X11WindowActivation>(desktop, std::move(accessibility));
    // The last use of `display`, so it can be moved here; the desktop above was made from it
    // first.
    dependencies.geometry = std::make_shared<X11WindowGeometrySource>(X11WindowWatcher::start(std::move(display)));
    dependencies.compressor = std::make_unique<FfmpegVideoCompressor>();
    return LiveCaptureEngine::ports(LiveCaptureEngine::create(std::move(dependencies)));
}

CapturePorts makeX11CaptureEngine(CaptureSinks sinks) {
    // Held by shared_ptr because std::function needs a copyable callable; the lambdas keep the
    // checkers alive.
    auto recording = std::make_shared<X11Permissions>();
    auto accessibility = std::make_shared<X11Permissions>();
    return makeX11CaptureEngine(std::move(sinks), [recording] { return recording->screenRecordingGranted(); },
                                [accessibility] { return accessibility->accessibilityGranted(); });
}

bool x11DisplayReachable() {
    try {
        // Opens a temporary desktop just for this test. One that lists no displays counts as
        // unreachable, as does a standard exception.
        return !X11Desktop().displays().empty();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace orvia
