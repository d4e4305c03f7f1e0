#pragma once
#include <memory>

#include "platform/x11/x11_desktop.hpp"
#include "screen/geometry/window_geometry_source.hpp"

namespace orvia {

// The live window facts of the X display for the capture geometry: the
// client windows front to back, the active window's process as the frontmost
// application, and the active window as that application's focused window.
// Accessibility elements are X window ids.
class X11WindowGeometrySource final : public WindowGeometrySource {
public:
    explicit X11WindowGeometrySource(std::shared_ptr<X11Desktop> desktop);

    std::optional<std::vector<WindowListEntry>> windowEntries(std::uint32_t windowNumber) override;
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override;
    std::optional<std::int32_t> frontmostProcessID() override;
    std::optional<AccessibilityElement> focusedWindow(std::int32_t pid) override;
    std::optional<ScreenRect> accessibilityFrame(const AccessibilityElement& window) override;

private:
    std::shared_ptr<X11Desktop> desktop_;
};

}  // namespace orvia
