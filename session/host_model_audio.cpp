// The host model's side of the phone microphone: its stop, readiness and
// packets, and the callbacks of the Controls services.
#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "core/records/utility_result.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* microphoneStopped = "iPhone microphone stopped";
constexpr const char* microphoneSetupMissing = "Microphone setup is missing. Reinstall the latest Orvia Mac app.";
constexpr const char* microphoneSetupFailed = "Couldn\u2019t open microphone setup. Try again.";

}  // namespace

void HostModel::stopPhoneMicrophone(bool restore) {
    publish(&HostState::phoneMicrophoneActive, false);
    phoneMicrophone_.clearStream();
    if (phoneMicrophone_.attachingChannel) std::exchange(phoneMicrophone_.attachingChannel, nullptr)->close(microphoneStopped);
    microphone_->stop(restore);
    if (phoneMicrophone_.microphoneChannel) std::exchange(phoneMicrophone_.microphoneChannel, nullptr)->close(microphoneStopped);
}

bool HostModel::isPhoneMicrophoneReady() {
    if (phoneMicrophone_.diagnosticMicrophone) return microphone_->isAvailable();
    return allowsCapture_ && utilities_.microphone->isPhoneMicrophoneEnabled();
}

void HostModel::completeMicrophonePacket(const std::weak_ptr<Channel>& channel, const AudioPacket& packet) {
    if (auto current = channel.lock()) current->sendValue(MessageKind::microphoneAck, packet.sequence);
}

Task<void> HostModel::startMicrophoneStream(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel,
                                            Uuid stream) {
    auto self = model.lock();
    auto current = channel.lock();
    if (!self || !current) co_return;
    HostMicrophone* microphone = self->microphone_.get();
    try {
        co_await runToEnd(microphone->queue(), [microphone, stream] { microphone->start(stream); });
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        // Refused; the token stays used.
        if (same(self->phoneMicrophone_.attachingChannel, current)) self->phoneMicrophone_.attachingChannel.reset();
        current->fail(error.what());
        co_return;
    }
    // A stop while it started closed the channel and stopped the microphone.
    if (!same(self->phoneMicrophone_.attachingChannel, current) || self->phoneMicrophone_.microphoneStream != stream) {
        co_return;
    }
    self->phoneMicrophone_.attachingChannel.reset();
    self->phoneMicrophone_.microphoneChannel = current;
    self->publish(&HostState::phoneMicrophoneActive, true);
    self->approved_.insert(current->id());
    current->sendValue(MessageKind::attachMicrophone, stream);
}

void HostModel::handleUtilityStatusChange(const UtilityStatus& status) {
    ORVIA_ASSERT_ON(main_);
    if (state_.phoneMicrophoneActive && status.phoneMicrophoneSelected == false && !phoneMicrophone_.diagnosticMicrophone) {
        stopPhoneMicrophone(false);
    }
    if (controls_.utilityUpdatesEnabled && session_.controller) {
        UtilityResult result(UtilityResult::unsolicitedID());
        result.status = status;
        session_.controller->sendValue(MessageKind::utilityResult, result);
    }
}

void HostModel::handleMicrophoneFailure(const Uuid& stream, const std::string& message) {
    ORVIA_ASSERT_ON(main_);
    (void)message;
    if (phoneMicrophone_.microphoneStream == stream) stopPhoneMicrophone(false);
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

void HostModel::setPhoneMicrophoneEnabled(bool enabled) {
    if (!allowsCapture_) return;
    utilities_.microphone->setPhoneMicrophonePreference(enabled);
    if (!enabled) stopPhoneMicrophone(true);
    loadMicrophoneSettings();
    if (controls_.utilityUpdatesEnabled && session_.controller) {
        UtilityResult result(UtilityResult::unsolicitedID());
        result.status = utilities_.controls->currentStatus();
        session_.controller->sendValue(MessageKind::utilityResult, result);
    }
}

void HostModel::setShowingMicrophoneSetup(bool showing) {
    ORVIA_ASSERT_ON(main_);
    publish(&HostState::showingMicrophoneSetup, showing);
}

void HostModel::openMicrophoneSetup() {
    if (!allowsCapture_ || !microphoneInstaller_ || !microphoneInstaller_->hasPackage()) {
        publishStatus(microphoneSetupMissing);
        return;
    }
    if (!microphoneInstaller_->open()) {
        publishStatus(microphoneSetupFailed);
        return;
    }
    setPhoneMicrophoneEnabled(true);
}

}  // namespace orvia
