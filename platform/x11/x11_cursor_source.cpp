#include "platform/x11/x11_cursor_source.hpp"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply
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
    // Whatever was read or asked before belongs to the broken connection.
    location_.reset();
    pointerAsked_.reset();
    picture_.reset();
    pictureStale_ = true;
    pictureAsked_.reset();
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

bool X11CursorSource::answered(unsigned int sequence, void** reply) {
    xcb_generic_error_t* error = nullptr;
    *reply = nullptr;
    // Reads what the server already sent, without waiting for more.
    const bool answered = xcb_poll_for_reply(connection_.get(), sequence, reply, &error) != 0;
    const XcbReplyHandle<xcb_generic_error_t> refusal(error);
    return answered;
}

std::optional<CursorLocation> X11CursorSource::pointerLocation() {
    if (!connected()) return std::nullopt;
    void* answer = nullptr;
    if (pointerAsked_ && answered(*pointerAsked_, &answer)) {
        pointerAsked_.reset();
        const XcbReplyHandle<xcb_query_pointer_reply_t> reply(static_cast<xcb_query_pointer_reply_t*>(answer));
        location_.reset();
        if (reply) location_ = CursorLocation{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
    }
    if (!pointerAsked_) {
        pointerAsked_ = xcb_query_pointer(connection_.get(), root_).sequence;
        xcb_flush(connection_.get());
    }
    return location_;
}

std::optional<CursorPicture> X11CursorSource::currentPicture() {
    if (!connected()) return std::nullopt;
    if (cursorChanged()) pictureStale_ = true;
    void* answer = nullptr;
    if (pictureAsked_ && answered(*pictureAsked_, &answer)) {
        pictureAsked_.reset();
        const XcbReplyHandle<xcb_xfixes_get_cursor_image_reply_t> reply(
            static_cast<xcb_xfixes_get_cursor_image_reply_t*>(answer));
        picture_.reset();
        const auto count = reply ? static_cast<std::size_t>(reply->width) * reply->height : 0;
        if (count > 0 &&
            static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) >= count) {
            picture_ = CursorPicture{x11::straightRgba(xcb_xfixes_get_cursor_image_cursor_image(reply.get()), count),
                                     reply->width, reply->height, reply->xhot, reply->yhot};
        }
        // A picture that could not be read is asked for again.
        if (!picture_) pictureStale_ = true;
    }
    // A notice that comes while the picture is on its way asks again once
    // that answer is in.
    if (pictureStale_ && !pictureAsked_) {
        pictureAsked_ = xcb_xfixes_get_cursor_image(connection_.get()).sequence;
        xcb_flush(connection_.get());
        pictureStale_ = false;
    }
    return picture_;
}

std::optional<Bytes> X11CursorSource::png(const CursorPicture& picture) {
    if (!encoder_) return std::nullopt;
    return encoder_(picture.pixels, picture.width, picture.height);
}

}  // namespace orvia
