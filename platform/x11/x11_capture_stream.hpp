#pragma once
#include <xcb/xcb.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "base/descriptor_wait.hpp"
#include "base/unique_fd.hpp"
#include "platform/x11/x11_screen_grabber.hpp"
#include "screen/capture/capture_system.hpp"

namespace orvia {

// A capture of one region of the X screen (a monitor) or of one window, on a
// thread of its own. The thread sleeps until the X server reports a change,
// then grabs at once, into one of the pooled buffers, unless the last grab
// was less than a frame interval ago: then it grabs when the interval is
// over, so that there are at most `framesPerSecond` pictures a second, and a
// change never waits for a tick of its own. While every buffer is still held
// the thread sleeps until one comes back. A window that goes away, or a lost
// connection, stops the stream by itself. The thread sleeps through `waits`
// (the system's ppoll; virtual time in tests), which also gives the clock
// that frame intervals are measured on.
//
// The pool holds `queueDepth` buffers, but never more than
// `maximumHeldPictures`: the engine holds only the newest picture, and the
// encoder holds an older one only while converting it (a millisecond or two),
// so a second buffer, for the picture being grabbed, keeps the capture going.
// Further ones (a whole picture each, 8 MB at 1080p) would only hold
// pictures the engine drops, yet stay resident once the server has written
// them, so that the memory of a stream would depend on how often its queue
// fell behind.
//
// Threads: `start` and `stop` on the caller's thread (the engine's work
// queue); grabbing on the stream's thread, which alone uses the grabber once
// started; samples are posted to the output's queue.
class X11CaptureStream final : public CaptureStream {
public:
    static constexpr int maximumHeldPictures = 2;

    X11CaptureStream(std::string display, std::optional<xcb_window_t> window, ScreenRect region,
                     CaptureStreamConfiguration configuration, CaptureStreamOutput output,
                     DescriptorWait& waits = SystemDescriptorWait::shared());
    ~X11CaptureStream() override;

    void start() override;
    void stop() override;

private:
    void run();
    // Sleeps until `display` (a file descriptor; none when negative) is
    // readable, `until` (uptime seconds) has come (never without it) or
    // `stop` was called.
    void wait(int display, std::optional<double> until);
    // Sleeps until a pooled buffer is free, `display` is readable or `stop`
    // was called.
    void waitForBuffer(int display);
    void post(CaptureSample sample);
    // The stream ended by itself: logged and reported once.
    void stopped(const CaptureEnd& end);

    const CaptureStreamConfiguration configuration_;
    const CaptureStreamOutput output_;
    // An eventfd written whenever a pooled buffer comes back; outlives the
    // grabber and its pool.
    const UniqueFd returned_;
    X11ScreenGrabber grabber_;
    DescriptorWait& waits_;
    const UniqueFd wake_;  // an eventfd that `stop` writes to, to wake the thread
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace orvia
