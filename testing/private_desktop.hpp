#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_handles.hpp"
#include "testing/child_process.hpp"
#include "testing/virtual_display.hpp"

namespace orvia::testing {

// One X window as another client sees it.
struct DesktopWindow {
    std::uint32_t id = 0;
    std::string instance;                 // WM_CLASS, first part
    std::string windowClass;              // WM_CLASS, second part
    std::vector<std::string> types;       // _NET_WM_WINDOW_TYPE, atom names
    bool viewable = false;                // mapped, and all its ancestors too
    bool overrideRedirect = false;        // unmanaged: a menu or a tooltip
    bool inTray = false;                  // a descendant of the tray's window
    // WM_STATE as the window manager set it: 1 normal, 3 minimised
    // (iconic); 0 withdrawn or none (not managed, or hidden).
    int wmState = 0;
    int x = 0, y = 0, width = 0, height = 0;  // on the root window
};

// A desktop of the test's own, as people run one: a private X server (Xvfb)
// with a window manager (openbox) and, when asked, a system tray (trayer),
// each stopped by its process id.
class PrivateDesktop {
public:
    // Whether Xvfb, openbox, trayer and xdotool are installed.
    static bool available();

    // Starts the server and the window manager and waits until it manages
    // windows; with `withTray` also the tray (see startTray). Throws
    // std::runtime_error when one does not come up.
    explicit PrivateDesktop(bool withTray, int width = 1280, int height = 800);
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& name() const { return display_->name(); }

    // Starts the tray and waits until it holds the tray selection of the
    // screen. Throws std::runtime_error when it does not.
    void startTray();
    bool hasTray();

    // Every window on the display, parents before their children.
    std::vector<DesktopWindow> windows();
    // The window that the window manager calls active, 0 for none.
    std::uint32_t activeWindow();

    // Asks the window manager to close `window` as a task bar's close button
    // does (_NET_CLOSE_WINDOW): the manager then asks the program
    // (WM_DELETE_WINDOW), as for its own close button or keys.
    void closeWindow(std::uint32_t window);

    // Runs xdotool with `arguments` against the display; whether it succeeded.
    bool xdotool(const std::vector<std::string>& arguments);

private:
    std::uint32_t atom(const std::string& name);
    std::string atomName(std::uint32_t atom);
    bool managed();

    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::unique_ptr<ChildProcess> tray_;
    XcbConnectionHandle connection_;
    std::uint32_t root_ = 0;
};

}  // namespace orvia::testing
