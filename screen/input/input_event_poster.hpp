#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/input/input_command.hpp"

namespace orvia {

enum class MouseButton { left, right };

// Where remote input becomes events of the local desktop: the low-level
// half of the input service. Positions are desktop pixels, origin at the top
// left. Called on the main executor only, in the order the events happen;
// a poster may carry them out later (in that order), and never holds the
// caller for longer than it takes to queue them.
class InputEventPoster {
public:
    // What a keyboard event that cannot be made is reported as.
    static constexpr std::string_view keyboardEventText = "The keyboard event couldn\u2019t be created.";

    virtual ~InputEventPoster() = default;

    // The pointer moves to (x, y); `dragging` while the left button is held.
    // `clickState` is the click count the press belonged to.
    virtual void movePointer(double x, double y, bool dragging, std::int64_t clickState) = 0;

    // A button goes down or up at (x, y).
    virtual void pressButton(MouseButton button, bool down, double x, double y, std::int64_t clickState) = 0;

    // A scroll of whole pixels (positive `dy` towards the top, positive `dx`
    // towards the left, as a wheel turned away from the user), with the phase
    // of the gesture it belongs to, when it belongs to one. A zero delta may
    // still carry a phase (the end of a gesture).
    virtual void scroll(std::int32_t dx, std::int32_t dy, std::optional<InputCommand::ScrollPhase> phase) = 0;

    // Whether `key` (a macOS virtual key code) can be pressed.
    virtual bool canPressKey(std::uint16_t key) const = 0;

    // Presses and releases `key` with the modifiers of `flags` (Shift 0x20000,
    // Control 0x40000, Option 0x80000, Command 0x100000) held around it, and
    // leaves every modifier up. A key that cannot be pressed posts nothing.
    virtual void pressKey(std::uint16_t key, std::uint64_t flags) = 0;

    // Types `text` (UTF-8) as the characters it holds; among control
    // characters only line breaks, tabs and backspaces are typed. A text that
    // cannot be typed exactly is typed up to the first character that cannot
    // (nothing wrong is typed), or not at all. Throws
    // OrviaError(keyboardEventText), typing nothing of it, when the poster
    // cannot take more text now.
    virtual void typeText(const std::string& text) = 0;
};

}  // namespace orvia
