// The host model's side of Mac audio on the phone and of the phone
// microphone: their stops, the microphone's readiness and packets, and the
// callbacks of the Controls services.
#include <utility>

#include "core/records/utility_result.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* microphoneStopped = "iPhone microphone stopped";

}  // namespace

void HostModel::stopPhoneAudio(bool restoreRoute) {
    if (restoreRoute) utilities_->endPhoneAudioRoute();
    audio_.clearStream();
    audioCapture_->stopCapture();
    if (audio_.audioChannel) std::exchange(audio_.audioChannel, nullptr)->close("Disconnected");
}

void HostModel::stopPhoneMicrophone(bool restore) {
    publish(&HostState::phoneMicrophoneActive, false);
    phoneMicrophone_.clearStream();
    microphone_->stop(restore);
    if (phoneMicrophone_.microphoneChannel) std::exchange(phoneMicrophone_.microphoneChannel, nullptr)->close(microphoneStopped);
}

bool HostModel::isPhoneMicrophoneReady() {
    if (phoneMicrophone_.diagnosticMicrophone) return microphone_->isAvailable();
    return allowsCapture_ && utilities_->isPhoneMicrophoneEnabled();
}

void HostModel::completeMicrophonePacket(const std::weak_ptr<Channel>& channel, const AudioPacket& packet) {
    if (auto current = channel.lock()) current->sendValue(MessageKind::microphoneAck, packet.sequence);
}

Task<void> HostModel::startAudioStream(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel, Uuid stream,
                                       std::optional<std::string> sourceID, Uuid epoch) {
    // Mac audio capture is not part of the host yet: the attach is noted and
    // nothing streams.
    auto self = model.lock();
    if (!self || !channel.lock()) co_return;
    (void)sourceID;
    (void)epoch;
    self->log_.info("Mac audio stream not started: " + stream.string());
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

void HostModel::handlePhoneRouteFailure(const std::string& message) {
    ORVIA_ASSERT_ON(main_);
    (void)message;
    stopPhoneAudio(true);
}

void HostModel::forwardAudioAdjustment(const UtilityStatus& status) {
    ORVIA_ASSERT_ON(main_);
    if (onRemoteAudioAdjustment_) onRemoteAudioAdjustment_(status);
}

void HostModel::refreshMicrophoneSettings() {
    if (!allowsCapture_) return;
    publish(&HostState::microphoneEnabled, utilities_->phoneMicrophonePreference());
    publish(&HostState::microphoneSetup, utilities_->microphoneSetupState());
}

}  // namespace orvia
