#pragma once
#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/x11_handles.hpp"

namespace orvia {

// A connection to an X display and the default screen it names.
struct XcbDisplay {
    XcbConnectionHandle connection;
    const xcb_screen_t* screen = nullptr;  // lives as long as the connection
};

// The display `given` names, or the one `DISPLAY` names when absent; none
// when the name is empty or `DISPLAY` is unset or empty.
std::optional<std::string> displayNamed(const std::optional<std::string>& given);

// Connects to `display`, or to the one `DISPLAY` names when absent. Nothing
// when the display does not answer or has no such screen. Every X11 adapter
// opens its connections here.
std::optional<XcbDisplay> openXcbDisplay(const std::optional<std::string>& display);

// Whether `connection` is open and has not failed; a failed one stays failed.
inline bool connectionUsable(const XcbConnectionHandle& connection) {
    return connection && xcb_connection_has_error(connection.get()) == 0;
}

// The atom of `name`, interned if the server does not know it yet;
// XCB_ATOM_NONE when the server does not answer.
xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name);

}  // namespace orvia
