/*
 * Turns requests about applications into operations on X windows by matching process ids against
 * the desktop's window list. An accessibility element carries a window id as its handle, so what
 * applicationWindows returns can be passed to the title, frame and raise calls.
 */
#include "platform/x11/x11_window_activation.hpp"

namespace orvia {

X11WindowActivation::X11WindowActivation(std::shared_ptr<X11Desktop> desktop, std::function<bool()> trusted)
    : desktop_(std::move(desktop)), trusted_(std::move(trusted)) {}

// An empty callback counts as not trusted. The answer is not kept, so a changed grant counts from
// the next call.
bool X11WindowActivation::isAccessibilityTrusted() { return trusted_ && trusted_(); }

void X11WindowActivation::activateApplication(std::int32_t processID) {
    try {
        for (const auto& window : desktop_->windows()) {
            // Taking the first match relies on the list running from top to bottom. Windows
            // outside layer 0 are passed over even when they lie higher.
            if (window.processID != processID || window.layer != 0) continue;
            desktop_->activate(window.id);  // the topmost one
            return;
        }
    } catch (const std::exception&) {
        // Nothing to bring forward.
    }
}

std::optional<std::int32_t> X11WindowActivation::frontmostProcessID() { return desktop_->activeProcessID(); }

void X11WindowActivation::setApplicationFrontmost(std::int32_t processID) {
    if (isAccessibilityTrusted()) activateApplication(processID);
}

std::optional<std::vector<AccessibilityElement>> X11WindowActivation::applicationWindows(std::int32_t processID) {
    // No value means not trusted or a failed listing; an empty list means that the process has no
    // windows. Unlike activation, this includes windows of other layers.
    if (!isAccessibilityTrusted()) return std::nullopt;
    try {
        std::vector<AccessibilityElement> elements;
        for (const auto& window : desktop_->windows())
            if (window.processID == processID) elements.push_back(AccessibilityElement{window.id});
        return elements;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> X11WindowActivation::windowTitle(const AccessibilityElement& element) {
    // The window is looked up anew, so an element whose window is no longer found gives no title.
    const auto window = desktop_->window(static_cast<xcb_window_t>(element.handle));
    if (!window) return std::nullopt;
    return window->title;
}

std::optional<ScreenRect> X11WindowActivation::accessibilityFrame(const AccessibilityElement& element) {
    const auto window = desktop_->window(static_cast<xcb_window_t>(element.handle));
    if (!window) return std::nullopt;
    return window->frame;
}

void X11WindowActivation::raiseWindow(std::int32_t, const AccessibilityElement& element) {
    if (isAccessibilityTrusted()) desktop_->activate(static_cast<xcb_window_t>(element.handle));
}

std::optional<std::string> X11WindowActivation::applicationBundleURL(std::int32_t) { return std::nullopt; }

void X11WindowActivation::openApplication(const std::string&) {}

}  // namespace orvia
