// The host model's side of Mac audio on the phone and of the phone
// microphone: their stops, the microphone's readiness and packets, and the
// callbacks of the Controls services.
#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "core/records/utility_result.hpp"
#include "session/channel_audio_sink.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* microphoneStopped = "iPhone microphone stopped";
constexpr const char* microphoneSetupMissing = "Microphone setup is missing. Reinstall the latest Orvia Mac app.";
constexpr const char* microphoneSetupFailed = "Couldn\u2019t open microphone setup. Try again.";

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
    if (phoneMicrophone_.attachingChannel) std::exchange(phoneMicrophone_.attachingChannel, nullptr)->close(microphoneStopped);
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

Task<void> HostModel::startAudioStream(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel, Uuid stream,
                                       std::optional<std::string> sourceID, Uuid epoch) {
    // Both are held for the task's life; after each wait the session and the
    // channel's role are checked again instead.
    auto self = model.lock();
    auto current = channel.lock();
    if (!self || !current) co_return;
    try {
        co_await self->audioCapture_->startCapture(stream, std::move(sourceID),
                                                   std::make_shared<ChannelAudioSink>(current), {});
        // A failure here leaves the capture to the close of the failed channel.
        self->utilities_->startPhoneAudioRoute();
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        current->fail(error.what());
        co_return;
    }
    if (self->controls_.utilityEpoch == epoch && same(self->audio_.audioChannel, current)) {
        current->sendValue(MessageKind::attachAudio, stream);
    } else {
        self->audioCapture_->stopCapture();
    }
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

void HostModel::loadMicrophoneSettings() {
    if (!allowsCapture_) return;
    publish(&HostState::microphoneEnabled, utilities_->phoneMicrophonePreference());
    publish(&HostState::microphoneSetup, utilities_->microphoneSetupState());
}

void HostModel::setPhoneMicrophoneEnabled(bool enabled) {
    if (!allowsCapture_) return;
    utilities_->setPhoneMicrophonePreference(enabled);
    if (!enabled) stopPhoneMicrophone(true);
    loadMicrophoneSettings();
    if (controls_.utilityUpdatesEnabled && session_.controller) {
        UtilityResult result(UtilityResult::unsolicitedID());
        result.status = utilities_->currentStatus();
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
