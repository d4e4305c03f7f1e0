// The host model's side of the phone microphone: the window's stop, the
// user's permission and the setup; and the callbacks of the Controls
// services.
#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "core/records/utility_result.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* microphoneSetupMissing = "Microphone setup is missing. Reinstall the latest Orvia Mac app.";
constexpr const char* microphoneSetupFailed = "Couldn\u2019t open microphone setup. Try again.";

}  // namespace

void HostModel::stopPhoneMicrophone(bool restore) {
    ORVIA_ASSERT_ON(main_);
    phoneMicrophone_->stop(restore);
}

void HostModel::handleUtilityStatusChange(const UtilityStatus& status) {
    ORVIA_ASSERT_ON(main_);
    phoneMicrophone_->statusChanged(status);
    controls_->pushStatus(status);
}

void HostModel::forwardAudioAdjustment(const UtilityStatus& status) {
    ORVIA_ASSERT_ON(main_);
    if (onRemoteAudioAdjustment_) onRemoteAudioAdjustment_(status);
}

void HostModel::loadMicrophoneSettings() {
    if (!allowsCapture_) return;
    publish(&HostState::microphoneEnabled, utilities_.microphone->phoneMicrophonePreference());
    publish(&HostState::microphoneSetup, utilities_.microphone->microphoneSetupState());
}

// The order matters: the preference is stored first, a microphone in use is stopped with its
// previous input put back, and only then are the settings read again, so the window shows what the
// service holds and not merely what was asked.
void HostModel::setPhoneMicrophoneEnabled(bool enabled) {
    if (!allowsCapture_) return;
    utilities_.microphone->setPhoneMicrophonePreference(enabled);
    if (!enabled) stopPhoneMicrophone(true);
    loadMicrophoneSettings();
    if (controls_->updatesEnabled() && session_.controller) pushCurrentStatus();
}

void HostModel::pushCurrentStatus() {
    // Not kept: the push goes out once the status is read, if the phone
    // still follows it then.
    spawn(main_, [weak = weak_from_this()]() -> Task<void> {
        // The model is held from here until the status is read, so it cannot go away during the
        // wait. The controller can, which is why the condition tested before the push was asked
        // for is tested again below.
        auto model = weak.lock();
        if (!model) co_return;
        auto status = co_await model->utilities_.controls->currentStatus();
        if (model->controls_->updatesEnabled() && model->session_.controller) model->controls_->pushStatus(status);
    });
}

void HostModel::setShowingMicrophoneSetup(bool showing) {
    ORVIA_ASSERT_ON(main_);
    publish(&HostState::showingMicrophoneSetup, showing);
}

void HostModel::openMicrophoneSetup() {
    // The installer may be none, so it is tested before `hasPackage()` is called on it.
    if (!allowsCapture_ || !microphoneInstaller_ || !microphoneInstaller_->hasPackage()) {
        publishStatus(microphoneSetupMissing);
        return;
    }
    if (!microphoneInstaller_->open()) {
        publishStatus(microphoneSetupFailed);
        return;
    }
    // Opening the setup counts as the user's permission: it is stored, published and pushed like
    // the window's own switch. A failed open returns above and leaves the permission as it was.
    setPhoneMicrophoneEnabled(true);
}

}  // namespace orvia
