#pragma once
#include <memory>

#include "platform/x11/x11_window_watcher.hpp"
#include "screen/geometry/window_geometry_source.hpp"

namespace orvia {

// The window facts of the X display for the capture geometry: the client
// windows front to back, the active window's process as the frontmost
// application, and the active window as that application's focused window.
// Accessibility elements are X window ids.
//
// Every answer comes from the watcher's latest snapshot, kept on the
// watcher's thread: no call waits for the X server, and the answers lag it by
// the watcher's reaction to its events. A window the snapshot does not hold
// has no entry and no frame.
class X11WindowGeometrySource final : public WindowGeometrySource {
public:
    explicit X11WindowGeometrySource(std::unique_ptr<X11WindowWatcher> watcher);

    std::optional<std::vector<WindowListEntry>> windowEntries(std::uint32_t windowNumber) override;
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override;
    std::optional<std::int32_t> frontmostProcessID() override;
    std::optional<AccessibilityElement> focusedWindow(std::int32_t pid) override;
    std::optional<ScreenRect> accessibilityFrame(const AccessibilityElement& window) override;

private:
    std::unique_ptr<X11WindowWatcher> watcher_;
};

}  // namespace orvia
