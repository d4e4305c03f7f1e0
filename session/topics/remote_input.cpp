/*
 * Turns each incoming input message into a call on the input service, after a rate check,
 * decoding, validation and a match against the current picture. Messages that fail the first three
 * throw; one that no longer fits the picture releases held input instead. Focus changes and the
 * session's end release input too, sharing one pause flag with the message path. The links must be
 * bound before the first message or focus change, since they are used unchecked.
 */
#include "session/topics/remote_input.hpp"

#include <algorithm>
#include <utility>

#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "session/rate_window.hpp"

namespace orvia {

namespace {

constexpr const char* inputRateExceeded = "Input rate exceeded";
constexpr const char* pausedText =
    "Remote window input paused: selected app is not foreground; held input released.";
constexpr const char* reopenedText = "Remote window input foreground gate reopened.";
constexpr const char* heldInputReleased = "Remote session stopped; held input released.";

}  // namespace

// `clocks_` is declared before `window_`, so it is already bound when the first window reads the
// time.
RemoteInput::RemoteInput(const Clocks& clocks, std::unique_ptr<InputService> service)
    : clocks_(clocks), service_(std::move(service)), window_(clocks_.now()) {}

void RemoteInput::receive(const Bytes& body) {
    // The window counts before decoding: undecodable messages count too.
    const Date current = clocks_.now();
    if (windowHasEnded(window_, current, 1.0)) {
        window_ = current;
        count_ = 0;
    }
    count_ += 1;
    // With a limit of 500, the 500th message in a window passes and the 501st throws.
    if (count_ > messagesPerWindow) throw OrviaError::invalid(inputRateExceeded);

    const auto command = json::decode<InputCommand>(body);
    command.validate();
    if (command.action == InputCommand::Action::release) {
        service_->releaseInput();
        links_.selection->clearInputDragWindow();
        return;
    }

    // Input pauses while the shared window's app is not in front.
    bool paused = false;
    if (const auto selected = links_.selection->selectedPID()) {
        const auto front = service_->frontmostProcessID();
        // An unknown front process counts as paused; with no selected process the flag stays
        // false.
        paused = !front || *front != *selected;
    }
    setPausedForFocus(paused);

    // Read before the command is handled, since handling it can change what is held.
    const bool continuingDrag =
        (command.action == InputCommand::Action::move || command.action == InputCommand::Action::up) &&
        service_->held();
    std::optional<ScreenRect> rect;
    // A command for generation 4 gets no rectangle once the selection is at 5.
    if (!links_.isTransitioning() && command.generation == links_.selection->generation()) {
        rect = links_.selection->inputGeometry(command, continuingDrag);
    }
    if (!rect) {
        service_->releaseInput();
        links_.selection->clearInputDragWindow();
        return;
    }
    service_->setBounds(*rect);
    service_->handleInputCommand(command);
    if (!service_->held()) links_.selection->clearInputDragWindow();
    // Reached only by commands handed to the service, so dropped ones report no revision.
    if (command.pointerRevision) links_.notePointerRevision(*command.pointerRevision);
}

void RemoteInput::focusChanged() {
    // Another application came to the front. The shared one coming back
    // changes nothing here: the next input command reopens the gate.
    if (!links_.hasController()) return;
    const auto selected = links_.selection->selectedPID();
    if (!selected) return;
    const auto front = service_->frontmostProcessID();
    if (front && *front == *selected) return;
    service_->releaseInput();
    links_.selection->clearInputDragWindow();
    setPausedForFocus(true);
}

void RemoteInput::channelClosed(const Channel&) {}

void RemoteInput::endSession(const SessionEnd& end) {
    // Other stages pass through without touching input.
    if (end.stage != SessionEndStage::recoveryEnded) return;
    service_->releaseInput();
    service_->setBounds(ScreenRect{});
    pausedForFocus_ = false;
    log_.notice(heldInputReleased);
}

void RemoteInput::setPausedForFocus(bool paused) {
    // Logs only on a change, not for every command.
    if (paused == pausedForFocus_) return;
    pausedForFocus_ = paused;
    log_.notice(paused ? pausedText : reopenedText);
}

}  // namespace orvia
