// The host model's side of screen sharing: the capture chain, capture
// sources, the cursor clock and the input focus gate.
#include "session/host_model.hpp"

namespace orvia {

void HostModel::startCapture(bool activate) {
    log_.info(std::string("Capture start not handled (activate: ") + (activate ? "true" : "false") + ")");
}

Task<void> HostModel::runCaptureStop(std::weak_ptr<HostModel> model, Task<void> previous, std::int64_t revision) {
    // Behind the task that ran before (it was cancelled, and may still wind down).
    if (previous.valid()) {
        try {
            co_await previous;
        } catch (...) {
            // Whatever ended the previous step, the stop goes on.
        }
    }
    std::shared_ptr<CaptureEngine> capture;
    if (auto self = model.lock()) capture = self->capture_;
    if (!capture) co_return;
    co_await capture->stop();
    if (auto self = model.lock(); self && self->screen_.captureRevision == revision) self->screen_.transitioning = false;
}

void HostModel::captureFailed(const std::string& text) {
    main_.post([weak = weak_from_this(), text] {
        if (auto model = weak.lock()) model->endRemoteSession(text, Failure::Code::stopped, false, false);
    });
}

void HostModel::refreshCaptureSources() { log_.info("Capture source listing not handled"); }

void HostModel::updateCursor() {}

void HostModel::updateInputFocusGate() {}

void HostModel::setInputPausedForFocus(bool paused) { remoteInput_.inputPausedForFocus = paused; }

}  // namespace orvia
