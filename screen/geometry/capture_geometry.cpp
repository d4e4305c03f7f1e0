#include "screen/geometry/capture_geometry.hpp"

#include <algorithm>

namespace orvia {
namespace {

using Action = InputCommand::Action;

const WindowListEntry* findWindow(const std::vector<WindowListEntry>& entries, std::uint32_t number) {
    for (const auto& entry : entries)
        if (entry.number == number) return &entry;
    return nullptr;
}

bool isPointerAction(Action action) {
    return action == Action::move || action == Action::down || action == Action::up || action == Action::rightClick;
}

// The command's point in `r`, held 1 point inside it; for a rectangle
// narrower than 2 points the upper bound wins.
double inside(double min, double max, double length, double fraction) {
    const double p = std::max(min + length * fraction, min + 1);
    return std::min(p, max - 1);
}

// Whether the frontmost ordinary window under the point is the shared one;
// a point over no ordinary window counts as free.
bool pointIsFree(const std::vector<WindowListEntry>& onScreen, std::uint32_t windowID, double px, double py) {
    for (const auto& entry : onScreen) {
        if (entry.layer != 0 || !entry.bounds || !entry.bounds->contains(px, py)) continue;
        return entry.number == windowID;
    }
    return true;
}

}  // namespace

std::optional<ScreenRect> CaptureGeometry::selectedWindowBounds(const CaptureSelection& selection) const {
    if (!selection.selectedWindowID) return selection.bounds;
    const auto entries = source_.windowEntries(*selection.selectedWindowID);
    if (!entries) return std::nullopt;
    const WindowListEntry* window = findWindow(*entries, *selection.selectedWindowID);
    if (!window || window->isOnscreen != true) return std::nullopt;
    return window->bounds;
}

std::optional<ScreenRect> CaptureGeometry::inputGeometry(const CaptureSelection& selection,
                                                         const InputCommand& command, bool continuingDrag) {
    if (!continuingDrag) inputDragWindow_.reset();
    if (!selection.selectedWindowID) return selection.bounds;
    const std::uint32_t windowID = *selection.selectedWindowID;
    if (!selection.selectedPID) return std::nullopt;
    if (source_.frontmostProcessID() != selection.selectedPID) return std::nullopt;

    const auto onScreen = source_.onScreenWindows();
    if (!onScreen) return std::nullopt;
    const WindowListEntry* window = findWindow(*onScreen, windowID);
    if (!window || !window->bounds) return std::nullopt;
    const ScreenRect r = *window->bounds;

    const auto focused = source_.focusedWindow(*selection.selectedPID);
    if (!focused) return std::nullopt;
    if (continuingDrag) {
        // A held button stays with the window it went down in, even while
        // the drag moves or resizes that window.
        if (inputDragWindow_ != focused) return std::nullopt;
        return r;
    }
    const auto frame = source_.accessibilityFrame(*focused);
    if (!frame || !framesMatch(*frame, r)) return std::nullopt;

    if (!isPointerAction(command.action)) return r;
    const double px = inside(r.minX(), r.maxX(), r.maxX() - r.minX(), command.x);
    const double py = inside(r.minY(), r.maxY(), r.maxY() - r.minY(), command.y);
    if (!pointIsFree(*onScreen, windowID, px, py)) return std::nullopt;

    if (command.action == Action::down) inputDragWindow_ = focused;
    return r;
}

}  // namespace orvia
