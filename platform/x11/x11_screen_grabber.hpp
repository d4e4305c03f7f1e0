#pragma once
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ffmpeg/picture_scaler.hpp"
#include "platform/x11/picture_pool.hpp"
#include "platform/x11/x11_handles.hpp"
#include "screen/capture/capture_system.hpp"

namespace orvia {

// Grabs the pixels of one region of the X screen (a monitor) or of one
// window, on a connection of its own: a monitor through MIT-SHM from the root
// window, a window from its Composite-redirected pixmap, so that windows in
// front of it do not show. XDamage tells whether anything changed since the
// last grab (without XDamage, everything always has). The pixels are handed
// out in pooled buffers; with MIT-SHM these are shared with the server, which
// writes a picture of the wanted size straight into the buffer that carries
// it on. Pixels of another size are grabbed into a buffer of the grabber's
// own and scaled into a pooled one.
// Used by one thread at a time.
class X11ScreenGrabber {
public:
    X11ScreenGrabber(std::string display, std::optional<xcb_window_t> window, ScreenRect region, int width,
                     int height, std::size_t buffers);
    ~X11ScreenGrabber();
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    // Connects and sets up the extensions; throws std::runtime_error with a
    // text for the user.
    void open();

    // Whether the pixels may have changed since the last grab. Throws when
    // the connection was lost.
    bool changed();

    // The connection's file descriptor: readable when the server has sent
    // something, a damage report among it. Valid once opened.
    int fileDescriptor() const;

    // Whether a pooled buffer is free for the next grab. Valid once opened.
    bool hasFreeBuffer() const;

    // Called, on the thread that lets a picture go, whenever a pooled buffer
    // comes back while the grabber lives; short and non-blocking. Set before
    // `open`.
    void setOnBufferReturned(std::function<void()> callback) { onBufferReturned_ = std::move(callback); }

    // A complete picture, a blank sample (the window is not shown), or
    // nothing this time (every buffer still held, or the server refused).
    // Throws when the window is gone or the connection was lost.
    std::optional<CaptureSample> grab();

private:
    void attachSharedMemory(std::size_t bytes);
    void releaseSharedMemory();

    const std::string display_;
    const std::optional<xcb_window_t> window_;
    const ScreenRect region_;
    const int width_;
    const int height_;

    XcbConnectionHandle connection_;
    xcb_window_t root_ = 0;
    bool hasDamage_ = false;
    std::uint8_t damageEvent_ = 0;
    std::uint32_t damage_ = 0;
    bool changed_ = true;
    bool hasShm_ = false;
    std::uint32_t shmSegment_ = 0;
    std::uint8_t* shmPixels_ = nullptr;  // the grabber's own segment, for pictures to scale
    std::size_t shmBytes_ = 0;
    const std::size_t buffers_;
    std::function<void()> onBufferReturned_;
    std::unique_ptr<PicturePool> pool_;  // made by `open`
    std::unique_ptr<ffmpeg::PictureScaler> scaler_;
};

}  // namespace orvia
