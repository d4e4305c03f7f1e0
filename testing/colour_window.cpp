/*
 * Opens an X connection of its own, creates one window with its desktop properties and then maps
 * it, so that a window manager finds them complete. The server paints the window from its
 * background pixel, so no drawing code or event loop is needed. Methods that change the window end
 * with a round trip to the server, so the change has been handled there when they return.
 */
#include "testing/colour_window.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvia::testing {

ColourWindow::ColourWindow(const std::string& display, int x, int y, int width, int height, std::uint32_t colour) {
    connection_.reset(xcb_connect(display.c_str(), nullptr));
    // xcb_connect returns an object even when it fails, so the error has to be asked for.
    if (xcb_connection_has_error(connection_.get())) throw std::runtime_error("no X display");
    xcb_connection_t* c = connection_.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root_ = screen->root;
    id_ = xcb_generate_id(c);
    const std::uint32_t values[] = {colour};
    // The position and size are cut to 16 bits, the width that the X protocol gives them.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const std::string title = "Colour Test";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    // Two strings, instance then class, each ending in a zero byte. sizeof counts the literal's
    // own final zero too: 10 + 1 + 10 + 1 = 22 bytes.
    const char wmClass[] = "colourtest\0ColourTest";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    // A process that runs and is neither this program (whose windows an
    // in-process capture never lists) nor the host it starts.
    const std::uint32_t pid = static_cast<std::uint32_t>(getppid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Where it asked to be, also under a window manager.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = static_cast<std::uint32_t>(x);
    hints[2] = static_cast<std::uint32_t>(y);
    hints[3] = static_cast<std::uint32_t>(width);
    hints[4] = static_cast<std::uint32_t>(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    xcb_map_window(c, id_);
    sync();
}

void ColourWindow::paint(std::uint32_t colour) {
    xcb_connection_t* c = connection_.get();
    xcb_change_window_attributes(c, id_, XCB_CW_BACK_PIXEL, &colour);
    // A new background pixel doesn't repaint what is already shown, so the window is cleared with
    // it. Width and height 0 reach to the window's far edges, and the 0 before the id asks for no
    // Expose events.
    xcb_clear_area(c, 0, id_, 0, 0, 0, 0);
    sync();
}

void ColourWindow::remap() {
    xcb_unmap_window(connection_.get(), id_);
    xcb_map_window(connection_.get(), id_);
    sync();
}

std::pair<int, int> ColourWindow::pointer() {
    xcb_connection_t* c = connection_.get();
    XcbReplyHandle<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root_), nullptr));
    if (!reply) return {-1, -1};
    return {reply->root_x, reply->root_y};
}

// Waits for the server's reply. The 0 passed as only-if-exists creates a missing atom, so a result
// of 0 means that the request failed.
std::uint32_t ColourWindow::atom(const char* name) {
    xcb_connection_t* c = connection_.get();
    XcbReplyHandle<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

// The server handles a connection's requests in order, so a reply to this one shows that the
// earlier ones were handled. The focus itself is not used.
void ColourWindow::sync() {
    xcb_connection_t* c = connection_.get();
    const XcbReplyHandle<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace orvia::testing
