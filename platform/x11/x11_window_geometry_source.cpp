/*
 * Answers the capture geometry's window questions by translating the watcher's latest snapshot
 * into the interface's own types. Each method takes one snapshot and works on it alone, so the
 * parts of an answer belong to the same moment, while two calls in a row may see different ones.
 * For the list methods an empty optional means the windows could not be read, and an empty list
 * means that none matched.
 */
#include "platform/x11/x11_window_geometry_source.hpp"

namespace orvia {
namespace {

WindowListEntry entryOf(const X11Window& window) {
    return WindowListEntry{window.id, window.isOnScreen, window.frame, window.layer};
}

}  // namespace

X11WindowGeometrySource::X11WindowGeometrySource(std::unique_ptr<X11WindowWatcher> watcher)
    : watcher_(std::move(watcher)) {}

std::optional<std::vector<WindowListEntry>> X11WindowGeometrySource::windowEntries(std::uint32_t windowNumber) {
    const auto snapshot = watcher_->snapshot();
    if (!snapshot->readable) return std::nullopt;
    // The pointer leads into the snapshot, which the local shared_ptr keeps alive even if the
    // watcher publishes another meanwhile.
    const X11Window* window = snapshot->find(windowNumber);
    if (!window) return std::vector<WindowListEntry>{};
    return std::vector<WindowListEntry>{entryOf(*window)};
}

std::optional<std::vector<WindowListEntry>> X11WindowGeometrySource::onScreenWindows() {
    const auto snapshot = watcher_->snapshot();
    if (!snapshot->readable) return std::nullopt;
    std::vector<WindowListEntry> entries;
    for (const auto& window : snapshot->windows)
        if (window.isOnScreen) entries.push_back(entryOf(window));
    return entries;
}

// A display that went away answers nothing: input is then not injected.
std::optional<std::int32_t> X11WindowGeometrySource::frontmostProcessID() {
    return watcher_->snapshot()->frontmostProcessID();
}

std::optional<AccessibilityElement> X11WindowGeometrySource::focusedWindow(std::int32_t pid) {
    const auto snapshot = watcher_->snapshot();
    if (!snapshot->active || snapshot->active->processID != pid) return std::nullopt;
    return AccessibilityElement{snapshot->active->id};
}

std::optional<ScreenRect> X11WindowGeometrySource::accessibilityFrame(const AccessibilityElement& element) {
    const auto snapshot = watcher_->snapshot();
    // find tries the active window first, so that reading wins over the one in the list.
    const X11Window* window = snapshot->find(static_cast<std::uint32_t>(element.handle));
    if (!window) return std::nullopt;
    return window->frame;
}

}  // namespace orvia
