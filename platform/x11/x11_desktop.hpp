#pragma once
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "platform/x11/x11_handles.hpp"
#include "screen/capture/capture_system.hpp"

namespace orvia {

// One top-level client window of the X display as the window manager (or,
// without one, the X server) shows it.
struct X11Window {
    xcb_window_t id = 0;
    ScreenRect frame;  // root coordinates of the client area
    std::optional<std::string> title;
    std::int64_t layer = 0;  // 0 for normal and dialog windows
    bool isOnScreen = false;   // viewable and not hidden
    std::optional<std::int32_t> processID;
    std::optional<std::string> instanceName;  // WM_CLASS, first part
    std::optional<std::string> className;     // WM_CLASS, second part
    bool skipsTaskbar = false;
};

// A connection to the X display with the window-list, monitor and
// activation queries that capture, activation and input geometry share.
// Calls are serialised by a lock, so any thread may use it; a connection that
// broke is replaced at the next call.
class X11Desktop {
public:
    static constexpr std::chrono::milliseconds activationSettleLimit{200};
    // How often the active window is read while waiting for it (seconds).
    static constexpr double activationSettlePoll = 0.002;

    // `display` names the X display; absent means $DISPLAY.
    explicit X11Desktop(std::optional<std::string> display = std::nullopt);

    // The display name it connects to; absent when none is set.
    const std::optional<std::string>& displayName() const { return display_; }

    // The monitors (XRandR); the whole screen when RandR lists none. Throws
    // std::runtime_error when the display cannot be reached.
    std::vector<ShareableDisplay> displays();
    // The client windows, front to back. Throws when the display cannot be
    // reached.
    std::vector<X11Window> windows();
    // The active window's client, when there is one.
    std::optional<xcb_window_t> activeWindow();
    std::optional<X11Window> window(xcb_window_t id);
    // The process of the active window, when both are known.
    std::optional<std::int32_t> activeProcessID();

    // Makes `id` the active window: un-minimised, raised and focused (through
    // the window manager when one runs, waiting up to activationSettleLimit
    // for it to report the window active). Errors are ignored.
    void activate(xcb_window_t id);

private:
    struct Atoms;
    xcb_connection_t* connection();  // under lock_
    void disconnect();
    xcb_atom_t atom(const char* name);
    bool hasWindowManager();
    std::vector<xcb_window_t> stackingOrder();  // bottom to top
    std::optional<xcb_window_t> clientOf(xcb_window_t topLevel, int depth);
    // A window's description: its requests are sent first, and their replies
    // taken later, so that those of many windows share one round trip.
    struct Description {
        xcb_window_t id = 0;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        // Properties; none for an atom the server does not know.
        std::optional<xcb_get_property_cookie_t> netName, name, pid, wmClass, state, type;
    };
    Description request(xcb_window_t id);
    std::optional<X11Window> describe(const Description& sent);
    std::optional<xcb_window_t> activeWindowLocked();

    std::optional<std::string> display_;
    const Clocks& clocks_ = SystemClocks::shared();
    std::mutex lock_;
    XcbConnectionHandle connection_;
    xcb_window_t root_ = 0;
    std::map<std::string, xcb_atom_t> atoms_;
};

}  // namespace orvia
