// The host model's input focus gate: input for a shared window pauses while
// that window's application is not in front.
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* pausedText =
    "Remote window input paused: selected app is not foreground; held input released.";
constexpr const char* reopenedText = "Remote window input foreground gate reopened.";

}  // namespace

void HostModel::updateInputFocusGate() {
    // Another application came to the front. The shared one coming back
    // changes nothing here: the next input command reopens the gate.
    if (!session_.controller) return;
    const auto selected = captureSelection_->selectedPID();
    if (!selected) return;
    const auto front = input_->frontmostProcessID();
    if (front && *front == *selected) return;
    input_->releaseInput();
    captureSelection_->clearInputDragWindow();
    setInputPausedForFocus(true);
}

void HostModel::setInputPausedForFocus(bool paused) {
    if (paused == remoteInput_.inputPausedForFocus) return;
    remoteInput_.inputPausedForFocus = paused;
    inputLog_.notice(paused ? pausedText : reopenedText);
}

}  // namespace orvia
