#pragma once
#include <functional>
#include <memory>

#include "platform/x11/x11_desktop.hpp"
#include "screen/capture/window_activation.hpp"

namespace orvia {

// Window activation on the X display: an application is brought forward by
// activating its topmost window (EWMH `_NET_ACTIVE_WINDOW`, un-minimised
// through `_NET_WM_STATE`; without a window manager, mapped, raised and
// focused); the frontmost application is the active window's process. The
// accessibility calls act while `trusted` says so. Applications are never
// opened: a desktop entry found through a window's properties (which any
// client can set) is not run, so opening is left out and activation relies on
// the window itself. Thread-safe, like the desktop.
class X11WindowActivation final : public WindowActivationSystem {
public:
    X11WindowActivation(std::shared_ptr<X11Desktop> desktop, std::function<bool()> trusted);

    bool isAccessibilityTrusted() override;
    void activateApplication(std::int32_t processID) override;
    std::optional<std::int32_t> frontmostProcessID() override;
    void setApplicationFrontmost(std::int32_t processID) override;
    std::optional<std::vector<AccessibilityElement>> applicationWindows(std::int32_t processID) override;
    std::optional<std::string> windowTitle(const AccessibilityElement& window) override;
    std::optional<ScreenRect> accessibilityFrame(const AccessibilityElement& window) override;
    void raiseWindow(std::int32_t processID, const AccessibilityElement& window) override;
    std::optional<std::string> applicationBundleURL(std::int32_t processID) override;
    void openApplication(const std::string& bundleURL) override;

private:
    std::shared_ptr<X11Desktop> desktop_;
    std::function<bool()> trusted_;
};

}  // namespace orvia
