/*
 * Decides whether a remote input command is well formed and within its limits. validate runs the
 * checks in a fixed order: drag travel, general form, then the range that fits the action. The
 * order decides which message a command with several faults gets. The constructor checks nothing,
 * so validate must run before a command is used.
 */
#include "core/input/input_command.hpp"

#include <cmath>
#include <utility>

#include "core/orvia_error.hpp"

namespace orvia {
namespace {

// Limits each axis separately, in multiples of the picture's size.
constexpr double maximumDragTravel = 16.0;
// Counts bytes of the string, not characters.
constexpr std::size_t maximumTextBytes = 8192;
constexpr std::uint16_t maximumKey = 127;
constexpr double maximumScroll = 1000;

// Comparisons are written so that NaN fails each of them.
bool within(double value, double low, double high) { return value >= low && value <= high; }

bool dragTravelIsValid(const InputCommand& c) {
    // The two offsets come as a pair: neither is fine for any action, while one alone is refused.
    if (!c.dragOffsetX && !c.dragOffsetY) return true;
    if (!c.dragOffsetX || !c.dragOffsetY) return false;
    // Only a move or a press may carry travel; even a 0, 0 pair is refused on other actions.
    if (c.action != InputCommand::Action::move && c.action != InputCommand::Action::down) return false;
    const double dx = *c.dragOffsetX;
    const double dy = *c.dragOffsetY;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
    if (!within(dx, -maximumDragTravel, maximumDragTravel) || !within(dy, -maximumDragTravel, maximumDragTravel))
        return false;
    // A press starts a drag where it is.
    if (c.action == InputCommand::Action::down && (dx != 0 || dy != 0)) return false;
    return true;
}

bool formIsValid(const InputCommand& c) {
    // Applies to every action, so a text or key command with a NaN coordinate fails although its
    // position is not range-checked. One modifier bit outside the mask is enough to fail: 0x120000
    // passes, 0x130000 does not.
    return std::isfinite(c.x) && std::isfinite(c.y) && c.text.size() <= maximumTextBytes && c.key <= maximumKey &&
           (c.modifiers & ~InputCommand::allowedModifiers) == 0;
}

}  // namespace

InputCommand::InputCommand(Action action, double x, double y, std::string text, std::uint16_t key,
                           std::uint64_t modifiers)
    : action(action), x(x), y(y), text(std::move(text)), key(key), modifiers(modifiers) {}

bool InputCommand::isPointerAction() const {
    return action == Action::move || action == Action::down || action == Action::up ||
           action == Action::rightClick;
}

void InputCommand::validate() const {
    if (!dragTravelIsValid(*this)) throw OrviaError::invalid("Invalid drag travel.");
    if (!formIsValid(*this)) throw OrviaError::invalid("Invalid input command.");
    // Both edges count as inside, so 0 and 1 are valid positions.
    if (isPointerAction() && !(within(x, 0, 1) && within(y, 0, 1)))
        throw OrviaError::invalid("Pointer outside source.");
    // Here x and y are deltas and may be negative, down to -1000 on each axis.
    if (action == Action::scroll &&
        !(within(x, -maximumScroll, maximumScroll) && within(y, -maximumScroll, maximumScroll)))
        throw OrviaError::invalid("Scroll exceeds limit.");
}

}  // namespace orvia
