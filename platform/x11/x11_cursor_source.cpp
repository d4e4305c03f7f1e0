#include "platform/x11/x11_cursor_source.hpp"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/x11/cursor_pixels.hpp"
#include "platform/x11/x11_connection.hpp"

namespace orvia {

X11CursorSource::X11CursorSource(PngEncoder encoder, std::optional<std::string> display)
    : encoder_(std::move(encoder)), displayName_(std::move(display)) {}

bool X11CursorSource::connected() {
    if (connectionUsable(connection_)) return true;
    connection_.reset();
    auto opened = openXcbDisplay(displayName_);
    if (!opened) return false;
    XcbConnectionHandle& connection = opened->connection;
    const auto* extension = xcb_get_extension_data(connection.get(), &xcb_xfixes_id);
    if (!extension || !extension->present) return false;
    // XFixes answers cursor requests only to a client that said its version.
    XcbReplyHandle<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection.get(), xcb_xfixes_query_version(connection.get(), XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    if (!version) return false;
    root_ = opened->screen->root;
    cursorNotify_ = static_cast<std::uint8_t>(extension->first_event + XCB_XFIXES_CURSOR_NOTIFY);
    xcb_xfixes_select_cursor_input(connection.get(), root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_flush(connection.get());
    connection_ = std::move(connection);
    // Whatever was read before belongs to the broken connection's time.
    pictureStale_ = true;
    return true;
}

bool X11CursorSource::cursorChanged() {
    bool changed = false;
    // Only CursorNotify is selected; errors of requests whose replies were
    // taken also come here and say nothing about the cursor.
    while (const XcbEventHandle event = XcbEventHandle(xcb_poll_for_event(connection_.get()))) {
        if ((event->response_type & 0x7f) == cursorNotify_) changed = true;
    }
    return changed;
}

std::optional<CursorLocation> X11CursorSource::pointerLocation() {
    if (!connected()) return std::nullopt;
    XcbReplyHandle<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection_.get(), xcb_query_pointer(connection_.get(), root_), nullptr));
    if (!reply) return std::nullopt;
    return CursorLocation{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

std::optional<CursorPicture> X11CursorSource::currentPicture() {
    if (!connected()) return std::nullopt;
    if (cursorChanged()) pictureStale_ = true;
    if (!pictureStale_) return picture_;
    // Stale from here on until a read succeeds: a notice that comes while
    // the picture is read only makes the next call read it again.
    picture_.reset();
    XcbReplyHandle<xcb_xfixes_get_cursor_image_reply_t> reply(xcb_xfixes_get_cursor_image_reply(
        connection_.get(), xcb_xfixes_get_cursor_image(connection_.get()), nullptr));
    if (!reply || reply->width == 0 || reply->height == 0) return std::nullopt;
    const auto count = static_cast<std::size_t>(reply->width) * reply->height;
    if (static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) < count)
        return std::nullopt;
    picture_ = CursorPicture{x11::straightRgba(xcb_xfixes_get_cursor_image_cursor_image(reply.get()), count),
                             reply->width, reply->height, reply->xhot, reply->yhot};
    pictureStale_ = false;
    return picture_;
}

std::optional<Bytes> X11CursorSource::png(const CursorPicture& picture) {
    if (!encoder_) return std::nullopt;
    return encoder_(picture.pixels, picture.width, picture.height);
}

}  // namespace orvia
