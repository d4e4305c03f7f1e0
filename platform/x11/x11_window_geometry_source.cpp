#include "platform/x11/x11_window_geometry_source.hpp"

namespace orvia {
namespace {

WindowListEntry entryOf(const X11Window& window) {
    return WindowListEntry{window.id, window.isOnScreen, window.frame, window.layer};
}

}  // namespace

X11WindowGeometrySource::X11WindowGeometrySource(std::shared_ptr<X11Desktop> desktop)
    : desktop_(std::move(desktop)) {}

std::optional<std::vector<WindowListEntry>> X11WindowGeometrySource::windowEntries(std::uint32_t windowNumber) {
    try {
        const auto window = desktop_->window(windowNumber);
        if (!window) return std::vector<WindowListEntry>{};
        return std::vector<WindowListEntry>{entryOf(*window)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<WindowListEntry>> X11WindowGeometrySource::onScreenWindows() {
    try {
        std::vector<WindowListEntry> entries;
        for (const auto& window : desktop_->windows())
            if (window.isOnScreen) entries.push_back(entryOf(window));
        return entries;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A display that went away answers nothing: input is then not injected.
std::optional<std::int32_t> X11WindowGeometrySource::frontmostProcessID() {
    try {
        return desktop_->activeProcessID();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AccessibilityElement> X11WindowGeometrySource::focusedWindow(std::int32_t pid) {
    try {
        const auto active = desktop_->activeWindow();
        if (!active) return std::nullopt;
        const auto window = desktop_->window(*active);
        if (!window || window->processID != pid) return std::nullopt;
        return AccessibilityElement{window->id};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ScreenRect> X11WindowGeometrySource::accessibilityFrame(const AccessibilityElement& element) {
    try {
        const auto window = desktop_->window(static_cast<xcb_window_t>(element.handle));
        if (!window) return std::nullopt;
        return window->frame;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace orvia
