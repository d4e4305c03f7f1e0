#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "platform/x11/x11_handles.hpp"

namespace orvia {

// The window facts of an X display at one moment, as X11Desktop reads them.
struct X11WindowSnapshot {
    bool readable = false;            // the window list could be read
    std::vector<X11Window> windows;   // the client windows, front to back
    std::optional<X11Window> active;  // the active window, when it could be described

    // The window `id` among `active` and `windows`.
    const X11Window* find(std::uint32_t id) const;
    // The process of the active window: the application in front.
    std::optional<std::int32_t> frontmostProcessID() const;
};

// Keeps an X11WindowSnapshot of the display up to date on a thread of its
// own, so that its readers never wait for the X server.
//
// Threads: the watcher's thread waits on a connection of its own for the
// root window's structure, property and focus events (and the focus and
// structure events of the root's children: the root sees neither the focus
// moving between them nor a change inside a window manager's frame); after each batch of pending events it reads a new snapshot
// through its own X11Desktop and publishes it. snapshot() may be called from
// any thread and only takes a lock to copy a pointer. The first snapshot is
// read by start(). When the display goes away the snapshot turns unreadable
// and the watcher stops. Destruction stops and joins the thread.
class X11WindowWatcher {
public:
    // Connects to `display` (DISPLAY when absent) and starts watching;
    // `onActiveChanged` (may be empty) runs on the watcher's thread after a
    // snapshot read for a change of _NET_ACTIVE_WINDOW was published. Without
    // a display the snapshot stays unreadable.
    static std::unique_ptr<X11WindowWatcher> start(std::optional<std::string> display,
                                                   std::function<void()> onActiveChanged = {});
    ~X11WindowWatcher();
    X11WindowWatcher(const X11WindowWatcher&) = delete;
    X11WindowWatcher& operator=(const X11WindowWatcher&) = delete;

    std::shared_ptr<const X11WindowSnapshot> snapshot() const;

private:
    X11WindowWatcher(std::optional<std::string> display, std::function<void()> onActiveChanged);
    bool connect(const std::optional<std::string>& display);
    void watchTopLevel(std::uint32_t window);
    std::shared_ptr<const X11WindowSnapshot> read();
    void publish(std::shared_ptr<const X11WindowSnapshot> next);
    void watch();

    X11Desktop desktop_;
    std::function<void()> onActiveChanged_;
    XcbConnectionHandle connection_;  // events only
    std::uint32_t root_ = 0;
    std::uint32_t activeWindowAtom_ = 0;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    mutable std::mutex lock_;
    std::shared_ptr<const X11WindowSnapshot> snapshot_;
    std::thread thread_;
};

}  // namespace orvia
