#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "platform/x11/x11_window_watcher.hpp"
#include "screen/input/focus_observer.hpp"

namespace orvia {

// The application in front of an X desktop: the process (_NET_WM_PID) of the
// active window as X11Desktop reads it (the one the window manager names
// active, or without a window manager the one holding the input focus; none
// while the display cannot be reached), and a callback whenever the window
// manager's _NET_ACTIVE_WINDOW changes.
//
// Threads: an X11WindowWatcher keeps the active window on a thread of its
// own; frontmostProcessID answers from its latest snapshot without asking the
// display, and the callback is posted to the main executor once the snapshot
// that saw the change is published. The callback is guarded by a lock.
// Destruction stops and joins the watcher; the main executor must outlive the
// observer.
class X11FocusObserver final : public FocusObserver {
public:
    // Connects to `display` (DISPLAY when absent) and starts watching. Without
    // a display the observer knows no front application and never calls back.
    static std::unique_ptr<X11FocusObserver> create(Executor& main, std::optional<std::string> display = std::nullopt);
    ~X11FocusObserver() override;
    X11FocusObserver(const X11FocusObserver&) = delete;
    X11FocusObserver& operator=(const X11FocusObserver&) = delete;

    std::optional<std::int32_t> frontmostProcessID() const override;
    void setOnApplicationActivated(std::function<void()> callback) override;

private:
    explicit X11FocusObserver(Executor& main);
    void activated();

    Executor& main_;
    std::mutex callbackLock_;
    std::function<void()> callback_;
    std::unique_ptr<X11WindowWatcher> watcher_;
};

}  // namespace orvia
