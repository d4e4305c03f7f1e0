#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "screen/geometry/screen_rect.hpp"

namespace orvia {

// One entry of the desktop's window list. Each value is absent when the
// window system did not report it in a readable form.
struct WindowListEntry {
    std::optional<std::uint32_t> number;  // the window number
    std::optional<bool> isOnscreen;
    std::optional<ScreenRect> bounds;     // global screen points
    std::optional<std::int64_t> layer;    // 0 for ordinary application windows

    bool operator==(const WindowListEntry&) const = default;
};

// An application's window as the accessibility layer names it. Two elements
// are equal exactly when they name the same window.
struct AccessibilityElement {
    std::uint64_t handle = 0;

    bool operator==(const AccessibilityElement&) const = default;
};

// The window-system facts that the capture geometry asks for, as the source
// last learnt them: a call never waits for the window system, so an answer
// may lag a change that is still on its way to the source. Main executor
// only.
class WindowGeometrySource {
public:
    virtual ~WindowGeometrySource() = default;

    // The window list restricted to one window; absent when the list could
    // not be read.
    virtual std::optional<std::vector<WindowListEntry>> windowEntries(std::uint32_t windowNumber) = 0;

    // The on-screen windows, front to back; absent when the list could not
    // be read.
    virtual std::optional<std::vector<WindowListEntry>> onScreenWindows() = 0;

    // The process id of the frontmost application, when there is one.
    virtual std::optional<std::int32_t> frontmostProcessID() = 0;

    // The focused window of the application with process id `pid`; absent
    // when it cannot be read.
    virtual std::optional<AccessibilityElement> focusedWindow(std::int32_t pid) = 0;

    // The window's frame as the accessibility layer reports it.
    virtual std::optional<ScreenRect> accessibilityFrame(const AccessibilityElement& window) = 0;
};

}  // namespace orvia
