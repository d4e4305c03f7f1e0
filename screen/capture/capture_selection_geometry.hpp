#pragma once
#include <cstdint>
#include <optional>

#include "core/input/input_command.hpp"
#include "screen/input/input_service.hpp"

namespace orvia {

// The source being shared as the phone's input and the cursor see it: which
// capture generation runs, whose window it is, where the window is and where
// an input command lands. Main executor.
class CaptureSelectionGeometry {
public:
    virtual ~CaptureSelectionGeometry() = default;

    virtual std::uint32_t generation() const = 0;
    virtual std::optional<std::int32_t> selectedPID() const = 0;  // the shared window's process
    virtual void clearInputDragWindow() = 0;
    virtual std::optional<ScreenRect> selectedWindowBounds() = 0;
    // Where the command lands; absent when it must not be injected.
    virtual std::optional<ScreenRect> inputGeometry(const InputCommand& command, bool continuingDrag) = 0;
};

}  // namespace orvia
