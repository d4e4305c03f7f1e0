#pragma once
#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/ffmpeg/picture_scaler.hpp"
#include "platform/x11/picture_pool.hpp"
#include "platform/x11/x11_handles.hpp"
#include "screen/capture/capture_system.hpp"

namespace orvia {

// A capture of one region of the X screen (a monitor) or of one window, on a
// thread of its own that ticks at the configured frame rate. A tick grabs the
// pixels only when XDamage reported a change since the last grab (every tick,
// without XDamage): a monitor through MIT-SHM from the root window, a window
// from its Composite-redirected pixmap, so that windows in front of it do not
// show. The pixels are scaled to the configured size where they differ and
// delivered in one of six pooled buffers; a tick with all six still held is
// skipped. A window that goes away stops the stream by itself.
//
// Threads: `start` and `stop` on the caller's thread (the engine's work
// queue); grabbing on the stream's thread, which alone uses the stream's X
// connection once started; samples are posted to the output's queue.
class X11CaptureStream final : public CaptureStream {
public:
    X11CaptureStream(std::string display, std::optional<xcb_window_t> window, ScreenRect region,
                     CaptureStreamConfiguration configuration, CaptureStreamOutput output);
    ~X11CaptureStream() override;

    void start() override;
    void stop() override;

private:
    void run();
    // Whether the tick produced a picture; throws std::runtime_error when the
    // stream cannot go on.
    bool tick();
    std::optional<VideoPicture> grab();
    void post(CaptureSample sample);
    void attachSharedMemory(std::size_t bytes);
    void releaseSharedMemory();

    const std::string display_;
    const std::optional<xcb_window_t> window_;
    const ScreenRect region_;
    const CaptureStreamConfiguration configuration_;
    const CaptureStreamOutput output_;

    XcbConnectionHandle connection_;
    xcb_window_t root_ = 0;
    bool hasDamage_ = false;
    std::uint8_t damageEvent_ = 0;
    std::uint32_t damage_ = 0;
    bool changed_ = true;
    bool hasShm_ = false;
    std::uint32_t shmSegment_ = 0;
    int shmID_ = -1;
    std::uint8_t* shmPixels_ = nullptr;
    std::size_t shmBytes_ = 0;
    PicturePool pool_;
    std::unique_ptr<ffmpeg::PictureScaler> scaler_;

    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace orvia
