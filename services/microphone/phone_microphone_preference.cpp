/*
 * Combines the stored on/off choice with the setup state and the side-effect switch. The stored
 * choice stays separate from readiness: it can be on while isPhoneMicrophoneEnabled answers false
 * because the device is not ready.
 */
#include "services/microphone/phone_microphone_preference.hpp"

#include <utility>

namespace orvia {

StoredMicrophonePreference::StoredMicrophonePreference(std::shared_ptr<UserDefaults> defaults,
                                                       std::function<MicrophoneSetupState()> setupState,
                                                       bool allowsSideEffects)
    : defaults_(std::move(defaults)), setupState_(std::move(setupState)), allowsSideEffects_(allowsSideEffects) {}

MicrophoneSetupState StoredMicrophonePreference::microphoneSetupState() {
    // Without a callback the state is notInstalled, which also keeps the feature off.
    return setupState_ ? setupState_() : MicrophoneSetupState::notInstalled;
}

bool StoredMicrophonePreference::phoneMicrophonePreference() {
    if (!allowsSideEffects_ || !defaults_) return false;
    const auto value = defaults_->value(microphoneEnabledKey);
    // A missing value or one of another type counts as off, so get<bool> runs on a boolean.
    return value && value->is_boolean() && value->get<bool>();
}

void StoredMicrophonePreference::setPhoneMicrophonePreference(bool enabled) {
    if (allowsSideEffects_ && defaults_) defaults_->setValue(microphoneEnabledKey, enabled);
}

bool StoredMicrophonePreference::isPhoneMicrophoneEnabled() {
    return allowsSideEffects_ && microphoneSetupState() == MicrophoneSetupState::ready && phoneMicrophonePreference();
}

}  // namespace orvia
