/*
 * Copies the pixels of a monitor or a window into pooled buffers and hands them on as pictures.
 * The connection, the extensions and the pool are set up by open, which must succeed before the
 * other calls are made. After that the caller asks whether anything changed and grabs if so. The
 * two steps share changed_: damage and window destruction set it, a grab clears it at its start,
 * and a grab that yields no picture for lack of a buffer or of pixels sets it again so that the
 * next tick retries.
 */
#include "platform/x11/x11_screen_grabber.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/x11/x11_connection.hpp"

namespace orvia {
namespace {

constexpr const char* windowClosedText = "The shared window was closed.";
constexpr const char* displayLostText = "The connection to the X display was lost.";

template <class Reply>
using Reply_ = XcbReplyHandle<Reply>;

bool extensionPresent(xcb_connection_t* c, xcb_extension_t* extension) {
    // The returned data is cached by XCB and belongs to the connection, so it must not be freed.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data != nullptr && data->present;
}

// A private shared-memory segment of `bytes` bytes attached here and at the X
// server; nothing when either side refuses. It is marked for removal at once,
// so it goes when both sides have detached (the server does at the latest
// when the connection closes).
std::optional<PicturePool::Buffer> sharedSegment(xcb_connection_t* c, std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return std::nullopt;
    void* address = shmat(id, nullptr, 0);
    // A failed shmat returns -1 cast to a pointer, not null.
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return std::nullopt;
    }
    const std::uint32_t segment = xcb_generate_id(c);
    // Waits for the server's answer, so the server has attached or refused before the segment is
    // marked for removal. Not every system lets a process attach to a segment already marked.
    Reply_<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0)));
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        shmdt(address);
        return std::nullopt;
    }
    // The server's segment id travels as the buffer's tag; grab takes a nonzero tag to mean that
    // the server can write into the buffer.
    return PicturePool::Buffer{static_cast<std::uint8_t*>(address), segment};
}

// Pooled buffers that the X server writes into, or ordinary memory when it
// cannot (no MIT-SHM, or no segment to be had).
std::unique_ptr<PicturePool> picturePool(xcb_connection_t* c, bool shared, std::size_t count, std::size_t bytes) {
    std::vector<PicturePool::Buffer> segments;
    for (std::size_t i = 0; shared && i < count; ++i) {
        auto segment = sharedSegment(c, bytes);
        if (!segment) break;
        segments.push_back(*segment);
    }
    // Detaching here is enough: the server lets go when the connection closes.
    const auto detach = [](PicturePool::Buffer buffer) { shmdt(buffer.pixels); };
    // It is all or nothing: if the third of three segments fails, the first two are detached below
    // and all three buffers come from ordinary memory. Without MIT-SHM the list stays empty, which
    // cannot equal a count of at least one.
    if (segments.size() == count) return std::make_unique<PicturePool>(std::move(segments), detach);
    for (const auto& segment : segments) {
        xcb_shm_detach(c, segment.tag);
        detach(segment);
    }
    return std::make_unique<PicturePool>(count, bytes);
}

}  // namespace

// At least one buffer is kept even when zero is asked for, since a grab needs one to write into.
X11ScreenGrabber::X11ScreenGrabber(std::string display, std::optional<xcb_window_t> window, ScreenRect region,
                                   int width, int height, std::size_t buffers)
    : display_(std::move(display)),
      window_(window),
      region_(region),
      width_(width),
      height_(height),
      buffers_(std::max<std::size_t>(buffers, 1)) {}

// This body runs before the members are destroyed, so the connection is still there for the
// server's side of the detach.
X11ScreenGrabber::~X11ScreenGrabber() { releaseSharedMemory(); }

// The new connection is held locally until every step has succeeded. When a step throws, it closes
// with the local handle and connection_ is left as it was.
void X11ScreenGrabber::open() {
    auto made = openXcbDisplay(display_);
    if (!made) throw std::runtime_error("The X display is not reachable.");
    xcb_connection_t* c = made->connection.get();
    root_ = made->screen->root;
    // All row and buffer sizes here count four bytes per pixel, which other depths need not use.
    if (made->screen->root_depth != 24 && made->screen->root_depth != 32)
        throw std::runtime_error("The X screen's colour depth cannot be captured.");

    if (extensionPresent(c, &xcb_damage_id)) {
        // The version has to be negotiated before other Damage requests are made; the answer
        // itself is not used.
        const Reply_<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        hasDamage_ = true;
        // The server assigns extension event numbers when it runs, so the number to look for is
        // computed from its reply.
        damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    }
    if (window_) {
        if (!extensionPresent(c, &xcb_composite_id)) throw std::runtime_error("The X display cannot capture windows.");
        const Reply_<xcb_composite_query_version_reply_t> version(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        // Automatic redirection gives the window an off-screen pixmap while the server keeps
        // showing it on screen as before.
        Reply_<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_composite_redirect_window_checked(c, *window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
        // Another compositor may hold the window already; its pixmap is still readable.
        (void)error;
        // A window that is destroyed reports no damage: its destruction wakes
        // the stream, whose next grab finds it gone.
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, *window_, XCB_CW_EVENT_MASK, &events);
    }
    if (hasDamage_) {
        damage_ = xcb_generate_id(c);
        // At this level the server reports once when the damage goes from empty to non-empty, then
        // stays quiet until the damage is subtracted. Without the subtraction in grab no further
        // report would come.
        Reply_<xcb_generic_error_t> error(xcb_request_check(
            c, xcb_damage_create_checked(c, damage_, window_.value_or(root_), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
        if (error) {
            // For a window, a refusal is taken to mean that it is gone. For the root window,
            // capture goes on without damage reports, and every tick then counts as changed.
            if (window_) throw CaptureSourceGone(windowClosedText);
            hasDamage_ = false;
        }
    }
    hasShm_ = extensionPresent(c, &xcb_shm_id);
    // Buffers are sized for the target picture, not the source: 1920 by 1080 takes 8,294,400 bytes
    // each.
    pool_ = picturePool(c, hasShm_, buffers_, static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    if (onBufferReturned_) pool_->setOnReturn(onBufferReturned_);
    connection_ = std::move(made->connection);
}

bool X11ScreenGrabber::changed() {
    xcb_connection_t* c = connection_.get();
    if (xcb_connection_has_error(c)) throw std::runtime_error(displayLostText);
    // Empties the queue, so one call absorbs any number of waiting events. The mask 0x7f drops the
    // top bit, which marks events sent by another client.
    while (Reply_<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        const auto type = event->response_type & 0x7f;
        if (type == damageEvent_ || type == XCB_DESTROY_NOTIFY) changed_ = true;
    }
    // The flag is not cleared here, so repeated calls keep answering true until a grab.
    return changed_ || !hasDamage_;
}

bool X11ScreenGrabber::hasFreeBuffer() const { return pool_->hasFree(); }

int X11ScreenGrabber::fileDescriptor() const { return xcb_get_file_descriptor(connection_.get()); }

void X11ScreenGrabber::attachSharedMemory(std::size_t bytes) {
    releaseSharedMemory();
    const auto segment = sharedSegment(connection_.get(), bytes);
    if (!segment) {
        // Nothing sets this back to true but open, so after one refusal later grabs ask for their
        // pixels over the connection, even when the pooled buffers are shared.
        hasShm_ = false;
        return;
    }
    shmPixels_ = segment->pixels;
    shmSegment_ = segment->tag;
    shmBytes_ = bytes;
}

void X11ScreenGrabber::releaseSharedMemory() {
    if (!shmPixels_) return;
    // On a broken connection the server side is already gone, so only the local mapping is
    // dropped.
    if (connection_ && !xcb_connection_has_error(connection_.get())) xcb_shm_detach(connection_.get(), shmSegment_);
    shmdt(shmPixels_);
    shmPixels_ = nullptr;
    shmBytes_ = 0;
}

std::optional<CaptureSample> X11ScreenGrabber::grab() {
    // The damage is subtracted before the pixels are read. Anything drawn during the copy then
    // raises a new report; subtracting afterwards could swallow a change that the picture does not
    // show.
    if (hasDamage_) xcb_damage_subtract(connection_.get(), damage_, XCB_NONE, XCB_NONE);
    changed_ = !hasDamage_;
    xcb_connection_t* c = connection_.get();
    xcb_drawable_t drawable = root_;
    int x = static_cast<int>(region_.minX());
    int y = static_cast<int>(region_.minY());
    int width = static_cast<int>(region_.maxX() - region_.minX());
    int height = static_cast<int>(region_.maxY() - region_.minY());
    xcb_pixmap_t pixmap = XCB_NONE;

    if (window_) {
        // The size is asked on every grab, since the window may have been resized, and a missing
        // reply is how a closed window is noticed.
        Reply_<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, *window_), nullptr));
        if (!geometry) throw CaptureSourceGone(windowClosedText);
        x = 0;
        y = 0;
        width = geometry->width;
        height = geometry->height;
        pixmap = xcb_generate_id(c);
        // A named pixmap keeps the contents of one window size, and a resize gives the window a
        // new one. It is therefore named afresh for each grab and freed on the way out.
        Reply_<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, *window_, pixmap)));
        if (error) {
            // Unmapped (minimised): nothing to show until it returns.
            changed_ = true;
            return CaptureSample{static_cast<int>(CaptureFrameStatus::blank), std::nullopt};
        }
        drawable = pixmap;
    }
    const auto freePixmap = [&] {
        if (pixmap != XCB_NONE) xcb_free_pixmap(c, pixmap);
    };
    if (width <= 0 || height <= 0) {
        freePixmap();
        return std::nullopt;
    }

    auto buffer = pool_->acquire();
    if (!buffer) {
        freePixmap();
        changed_ = true;  // every buffer is still held: skip this tick
        return std::nullopt;
    }
    const int targetWidth = width_;
    const int targetHeight = height_;
    const std::size_t targetRow = static_cast<std::size_t>(targetWidth) * 4;
    // The size differs at most by the odd pixel that an even size drops.
    const bool sameSize =
        width >= targetWidth && height >= targetHeight && width - targetWidth <= 1 && height - targetHeight <= 1;
    // Waits for the reply, so the segment holds the whole picture on return. Rows are packed at
    // the width asked for, starting at offset 0.
    const auto sharedGrab = [&](std::uint32_t segment, int grabWidth, int grabHeight) {
        return Reply_<xcb_shm_get_image_reply_t>(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                              static_cast<std::uint16_t>(grabWidth), static_cast<std::uint16_t>(grabHeight), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
            nullptr));
    };

    bool filled = false;
    if (sameSize && hasShm_ && buffer->tag != 0) {
        // The server writes the picture straight into the buffer that hands
        // it on: the one copy of its pixels.
        filled = sharedGrab(buffer->tag, targetWidth, targetHeight) != nullptr;
    } else {
        const std::size_t sourceRow = static_cast<std::size_t>(width) * 4;
        const std::size_t bytes = sourceRow * static_cast<std::size_t>(height);
        const std::uint8_t* pixels = nullptr;
        Reply_<xcb_get_image_reply_t> image;
        // The segment only grows: going from 800 by 600 (1,920,000 bytes) to 1024 by 768
        // (3,145,728 bytes) replaces it, while going back reuses the larger one.
        if (hasShm_ && bytes > shmBytes_) attachSharedMemory(bytes);
        // Tested again because attachSharedMemory may just have cleared it; the same grab then
        // falls through to the plain request.
        if (hasShm_) {
            if (sharedGrab(shmSegment_, width, height)) pixels = shmPixels_;
        } else {
            image.reset(xcb_get_image_reply(
                c,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                              static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                              static_cast<std::uint16_t>(height), ~0u),
                nullptr));
            // A reply shorter than the expected size is not used, as the copy below would read
            // past its end.
            if (image && static_cast<std::size_t>(xcb_get_image_data_length(image.get())) >= bytes)
                pixels = xcb_get_image_data(image.get());
        }
        if (pixels && sameSize) {
            // Copying row by row skips the odd pixel: a 1281-pixel source row is 5124 bytes long,
            // of which 5120 are kept.
            for (int row = 0; row < targetHeight; ++row)
                std::memcpy(buffer->pixels.get() + targetRow * static_cast<std::size_t>(row),
                            pixels + sourceRow * static_cast<std::size_t>(row), targetRow);
        } else if (pixels) {
            // The scaler is tied to its source size, so it is kept between grabs and rebuilt only
            // when that size changes.
            if (!scaler_ || scaler_->sourceWidth() != width || scaler_->sourceHeight() != height)
                scaler_ = std::make_unique<ffmpeg::PictureScaler>(width, height, targetWidth, targetHeight);
            scaler_->scale(pixels, sourceRow, buffer->pixels.get(), targetRow);
        }
        filled = pixels != nullptr;
    }
    freePixmap();
    if (!filled) {
        changed_ = true;  // try again at the next tick
        return std::nullopt;
    }
    VideoPicture picture;
    picture.width = targetWidth;
    picture.height = targetHeight;
    picture.bytesPerRow = targetRow;
    // Ownership of the pixels moves to the picture, so the buffer stays in use until the picture
    // is let go.
    picture.pixels = std::move(buffer->pixels);
    return CaptureSample{static_cast<int>(CaptureFrameStatus::complete), std::move(picture)};
}

}  // namespace orvia
