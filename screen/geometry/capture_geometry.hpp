#pragma once
#include <cstdint>
#include <optional>

#include "core/input/input_command.hpp"
#include "screen/geometry/screen_rect.hpp"
#include "screen/geometry/window_geometry_source.hpp"

namespace orvia {

// What the capture engine has selected: a display (no window number) or a
// window with, when known, its owning process.
struct CaptureSelection {
    ScreenRect bounds;  // the source's frame when it was selected
    std::optional<std::uint32_t> selectedWindowID;
    std::optional<std::int32_t> selectedPID;

    bool operator==(const CaptureSelection&) const = default;
};

// Where the shared picture is on screen now, and into which rectangle an
// input command may be mapped. Keeps `inputDragWindow`, the window in which a
// held mouse button went down. Main executor only.
class CaptureGeometry {
public:
    explicit CaptureGeometry(WindowGeometrySource& source) : source_(source) {}

    // The display's frame, or the shared window's current frame while it is
    // on screen.
    std::optional<ScreenRect> selectedWindowBounds(const CaptureSelection& selection) const;

    // The rectangle that the command's coordinates map onto, or nothing when
    // it must not be injected: for a window, its application must be
    // frontmost with the shared window focused, and a pointer press must not
    // land on another window in front. `continuingDrag` is true for a `move`
    // or `up` while the button is held: then only the focused window is
    // checked against the one the press went down in.
    std::optional<ScreenRect> inputGeometry(const CaptureSelection& selection, const InputCommand& command,
                                            bool continuingDrag);

    const std::optional<AccessibilityElement>& inputDragWindow() const { return inputDragWindow_; }
    void clearInputDragWindow() { inputDragWindow_.reset(); }

private:
    WindowGeometrySource& source_;
    std::optional<AccessibilityElement> inputDragWindow_;
};

}  // namespace orvia
