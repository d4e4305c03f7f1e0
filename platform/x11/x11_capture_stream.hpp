#pragma once
#include <xcb/xcb.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/x11/x11_screen_grabber.hpp"
#include "screen/capture/capture_system.hpp"

namespace orvia {

// A capture of one region of the X screen (a monitor) or of one window, on a
// thread of its own that ticks at the configured frame rate. A tick grabs
// only when the grabber saw a change since the last grab, into one of
// `queueDepth` pooled buffers; a tick with all of them still held is skipped.
// A window that goes away, or a lost connection, stops the stream by itself.
//
// Threads: `start` and `stop` on the caller's thread (the engine's work
// queue); grabbing on the stream's thread, which alone uses the grabber once
// started; samples are posted to the output's queue.
class X11CaptureStream final : public CaptureStream {
public:
    X11CaptureStream(std::string display, std::optional<xcb_window_t> window, ScreenRect region,
                     CaptureStreamConfiguration configuration, CaptureStreamOutput output);
    ~X11CaptureStream() override;

    void start() override;
    void stop() override;

private:
    void run();
    void tick();
    void post(CaptureSample sample);

    const CaptureStreamConfiguration configuration_;
    const CaptureStreamOutput output_;
    X11ScreenGrabber grabber_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace orvia
