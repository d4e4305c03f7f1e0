/*
 * Finds the display to use, connects to it and looks up atoms, reporting each failure as an empty
 * result or XCB_ATOM_NONE instead of throwing.
 */
#include "platform/x11/x11_connection.hpp"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace orvia {

std::optional<std::string> displayNamed(const std::optional<std::string>& given) {
    // An empty name given on purpose means no display and does not fall back to DISPLAY.
    if (given) return given->empty() ? std::nullopt : given;
    const char* fromEnvironment = std::getenv("DISPLAY");
    if (!fromEnvironment || !*fromEnvironment) return std::nullopt;
    return std::string(fromEnvironment);
}

std::optional<XcbDisplay> openXcbDisplay(const std::optional<std::string>& display) {
    int screenNumber = 0;
    XcbConnectionHandle connection(xcb_connect(display ? display->c_str() : nullptr, &screenNumber));
    // xcb_connect returns a connection object even when it fails, so the error state has to be
    // asked for.
    if (!connectionUsable(connection)) return std::nullopt;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Screens are listed in order: number 1 takes one step to the second, and rem reaches zero
    // when there is none.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return std::nullopt;
    return XcbDisplay{std::move(connection), screens.data};
}

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
    const XcbReplyHandle<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace orvia
