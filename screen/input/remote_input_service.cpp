/*
 * Turns each remote command into poster events while tracking the left button, click count and
 * scroll gesture that span several commands. A command is validated, checked against permission
 * and picture area, mapped to a desktop point and passed to one handler per action. A press stores
 * its point and rectangle, later moves work from that anchor, and the release uses the last stored
 * location. Text, keys, shortcuts and right clicks first go through `releaseInput`, which ends
 * whatever is still open.
 */
#include "screen/input/remote_input_service.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/uuid.hpp"
#include "core/orvia_error.hpp"
#include "core/records/utility_request.hpp"

namespace orvia {

namespace {

// Keeps a normalised 1 inside the rectangle.
constexpr double largestFraction = 0.999999;

}  // namespace

RemoteInputService::RemoteInputService(std::shared_ptr<InputEventPoster> poster, std::shared_ptr<FocusObserver> focus,
                                       std::function<bool()> controlAllowed, const Clocks& clocks)
    : poster_(std::move(poster)),
      focus_(std::move(focus)),
      controlAllowed_(std::move(controlAllowed)),
      clocks_(clocks) {}

std::optional<std::int32_t> RemoteInputService::frontmostProcessID() const {
    // Without a focus observer no application counts as being in front.
    return focus_ ? focus_->frontmostProcessID() : std::nullopt;
}

void RemoteInputService::setOnApplicationActivated(std::function<void()> callback) {
    if (focus_) focus_->setOnApplicationActivated(std::move(callback));
}

// Only the upper end is clamped: in a rectangle from 100 to 300, a fraction of 1 gives 299.9998,
// because `ScreenRect::contains` counts 300 as outside.
RemoteInputService::Point RemoteInputService::map(double x, double y, const ScreenRect& rect) {
    const double cx = std::min(x, largestFraction);
    const double cy = std::min(y, largestFraction);
    return {rect.minX() + std::abs(rect.width) * cx, rect.minY() + std::abs(rect.height) * cy};
}

void RemoteInputService::handleInputCommand(const InputCommand& command) {
    command.validate();
    using Action = InputCommand::Action;
    // Permission is asked for every command, so one withdrawn during a drag lets the button go at
    // the next command. Written as `!(width > 0)`, the test also catches a size that is not a
    // number.
    if (command.action == Action::release || !controlAllowed_() || !(bounds_.width > 0) || !(bounds_.height > 0)) {
        releaseInput();
        return;
    }
    // A relative drag move with nothing held has nothing to drag.
    if (command.action == Action::move && command.dragOffsetX && !held_) return;

    const Point point = map(command.x, command.y, bounds_);
    switch (command.action) {
        case Action::move:
            move(command, point);
            break;
        case Action::down:
            down(command, point);
            break;
        case Action::up:
            up();
            break;
        case Action::rightClick:
            rightClick(point);
            break;
        case Action::scroll:
            scroll(command);
            break;
        case Action::text:
            releaseInput();
            poster_->typeText(command.text);
            break;
        case Action::key:
            pressKey(command.key, command.modifiers);
            break;
        case Action::release:
            break;
    }
}

void RemoteInputService::move(const InputCommand& command, Point point) {
    if (!held_) {
        location_ = point;
        poster_->movePointer(point.x, point.y, false, clickCount_);
        return;
    }
    // A drag follows the rectangle of its press, even when the picture's
    // rectangle changed meanwhile.
    const Anchor anchor = dragAnchor_.value_or(Anchor{location_, bounds_});
    Point target;
    // Offsets count from the press point, not from the previous move, so a lost or repeated move
    // adds no error. With a press at x 100 in a rectangle 800 wide, an offset of 0.25 gives 300.
    if (command.dragOffsetX && command.dragOffsetY) {
        target = {anchor.point.x + std::abs(anchor.rect.width) * *command.dragOffsetX,
                  anchor.point.y + std::abs(anchor.rect.height) * *command.dragOffsetY};
    } else {
        target = map(command.x, command.y, anchor.rect);
    }
    location_ = target;
    clicks_.moved(target.x, target.y);
    poster_->movePointer(target.x, target.y, true, clickCount_);
}

void RemoteInputService::down(const InputCommand& command, Point point) {
    // A second press without a release between them first ends the old one, so presses and
    // releases stay paired.
    if (held_) releaseInput();
    location_ = point;
    held_ = true;
    // Set and cleared together with `held_`; the copy of the rectangle keeps the drag independent
    // of later `setBounds` calls.
    dragAnchor_ = Anchor{point, bounds_};
    if (command.dragOffsetX) {
        // The press of a relative drag never continues a click sequence.
        clicks_.reset();
        clickCount_ = 1;
    } else {
        clickCount_ = clicks_.registerClick(point.x, point.y, clocks_.uptime(), doubleClickInterval);
    }
    poster_->pressButton(MouseButton::left, true, point.x, point.y, clickCount_);
}

// The release lands at the last press or drag position; the command's own coordinates are ignored.
// Unlike `releaseInput`, this keeps the click sequence, so that the next press can count as a
// double click.
void RemoteInputService::up() {
    if (!held_) return;
    poster_->pressButton(MouseButton::left, false, location_.x, location_.y, clickCount_);
    held_ = false;
    dragAnchor_.reset();
}

void RemoteInputService::rightClick(Point point) {
    releaseInput();
    clicks_.reset();
    location_ = point;
    poster_->pressButton(MouseButton::right, true, point.x, point.y, 1);
    poster_->pressButton(MouseButton::right, false, point.x, point.y, 1);
}

void RemoteInputService::scroll(const InputCommand& command) {
    using Phase = InputCommand::ScrollPhase;
    // Fractions left over from an earlier gesture must not leak into a new one.
    if (command.scrollPhase == Phase::began) scrollPixels_.reset();
    const auto step = scrollPixels_.add(command.x, command.y);
    poster_->scroll(step.x, step.y, command.scrollPhase);
    if (!command.scrollPhase) {
        scrolling_ = false;
    } else if (*command.scrollPhase == Phase::began || *command.scrollPhase == Phase::changed) {
        // While this is set, `releaseInput` owes the desktop an `ended` event.
        scrolling_ = true;
    } else {
        scrolling_ = false;
        scrollPixels_.reset();
    }
}

void RemoteInputService::pressKey(std::uint16_t key, std::uint64_t modifiers) {
    // Comes before the key check, so even a missing key ends a drag.
    releaseInput();
    if (!poster_->canPressKey(key)) {
        // A key this keyboard lacks: nothing to press, as on a keyboard
        // without it.
        if (!missingKeyLogged_) log_.notice("A remote key that this keyboard lacks was left out.");
        missingKeyLogged_ = true;
        return;
    }
    poster_->pressKey(key, modifiers);
}

// Events go out before the state is cleared, since they need the stored location and click count.
// A second call finds both flags false and posts nothing.
void RemoteInputService::releaseInput() {
    if (held_) poster_->pressButton(MouseButton::left, false, location_.x, location_.y, clickCount_);
    held_ = false;
    dragAnchor_.reset();
    clicks_.reset();
    if (scrolling_) poster_->scroll(0, 0, InputCommand::ScrollPhase::ended);
    scrolling_ = false;
    scrollPixels_.reset();
}

void RemoteInputService::sendShortcut(std::uint16_t key, std::uint64_t modifiers) {
    // The request is built only for its validation and then dropped; a rejected one leaves held
    // input untouched.
    UtilityRequest(UtilityRequest::Action::shortcut, Uuid::random(), std::nullopt, std::nullopt, std::nullopt, key,
                   modifiers)
        .validate();
    const bool allowed = controlAllowed_();
    releaseInput();
    if (!allowed) throw OrviaError::invalid(std::string(shortcutsNeedAccessibilityText));
    // Unlike `pressKey`, which skips a missing key quietly, a shortcut reports it to the caller.
    if (!poster_->canPressKey(key)) throw OrviaError::invalid(std::string(InputEventPoster::keyboardEventText));
    poster_->pressKey(key, modifiers);
}

}  // namespace orvia
