/*
 * Switches the virtual microphone on, makes it the default input, and undoes both later.
 * Activation checks the device, switches it on, remembers the current input, then selects the
 * device and waits for the change; a failed selection runs the deactivation before it throws.
 * Writes go to the device that activation noted, and the remembered UID is what both deactivation
 * and the restore at start work from.
 */
#include "services/microphone/core_audio_microphone_device.hpp"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "core/orvia_error.hpp"
#include "plugin/driver_interface.h"

namespace orvia {

namespace {

constexpr std::uint32_t switchOn = 1;
constexpr std::uint32_t switchOff = 0;

}  // namespace

CoreAudioMicrophoneDevice::CoreAudioMicrophoneDevice(std::shared_ptr<MicrophoneAudioSystem> system,
                                                     std::shared_ptr<UserDefaults> defaults)
    : system_(std::move(system)), defaults_(std::move(defaults)) {}

std::optional<AudioObjectID> CoreAudioMicrophoneDevice::deviceID(const std::string& uid, bool handshake) {
    const auto id = system_->deviceForUID(uid);
    if (!id || *id == 0) return std::nullopt;
    if (!handshake) return id;
    const auto answer = system_->readCustomProperty(*id, kOrviaMicrophonePropertySwitch);
    // Only an answer of exactly four bytes holding the handshake value counts; otherwise the
    // device is treated as absent.
    if (!answer || answer->size() != sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, answer->data(), sizeof value);
    if (value != kOrviaMicrophoneHandshake) return std::nullopt;
    return id;
}

bool CoreAudioMicrophoneDevice::isAvailable() { return deviceID(virtualDeviceUID, true).has_value(); }

void CoreAudioMicrophoneDevice::setMicrophoneProperty(AudioObjectID device, std::uint32_t selector, const void* bytes,
                                                      std::size_t size) {
    if (!system_->writeCustomProperty(device, selector, bytes, size)) {
        throw OrviaError::invalid(connectionFailedText);
    }
}

void CoreAudioMicrophoneDevice::activate() {
    const auto id = deviceID(virtualDeviceUID, true);
    if (!id) throw OrviaError::invalid(restartText);
    setMicrophoneProperty(*id, kOrviaMicrophonePropertySwitch, &switchOn, sizeof switchOn);
    // Noted only once the switch write succeeded, so a refused switch throws without recording a
    // device as on.
    device_ = *id;
    const AudioObjectID current = system_->defaultInput();
    // When the virtual device is already the default, the input remembered earlier stays;
    // otherwise the device would be recorded as the input it replaced.
    if (current != *id) previousUID_ = system_->deviceUID(current);
    // Kept before the input changes, so that a run killed from here on
    // leaves it for the next one.
    storeReplacedInput();
    if (!system_->setDefaultInput(*id)) {
        deactivate(true);
        throw OrviaError::invalid(connectionFailedText);
    }
    if (!system_->waitForDefaultInput(*id, defaultTakenSeconds)) {
        deactivate(true);
        throw OrviaError::invalid(notSelectedText);
    }
}

void CoreAudioMicrophoneDevice::write(const float* samples, std::size_t frames) {
    // Two channels of four-byte samples: 960 frames make 960 * 2 * 4 = 7680 bytes.
    setMicrophoneProperty(device_, kOrviaMicrophonePropertyPCM, samples, frames * 2 * sizeof(float));
}

void CoreAudioMicrophoneDevice::deactivate(bool restore) {
    // Written without the throwing helper, so that a refused switch-off does not keep the steps
    // below from running.
    if (device_ != 0) system_->writeCustomProperty(device_, kOrviaMicrophonePropertySwitch, &switchOff, sizeof switchOff);
    device_ = 0;
    // The stored UID stays, so a later deactivate(true) or the next run can still give the input
    // back.
    if (!restore) return;
    if (previousUID_) restoreDefaultInput();
    forgetReplacedInput();
}

void CoreAudioMicrophoneDevice::restoreReplacedInput() {
    if (!defaults_) return;
    std::optional<nlohmann::json> stored;
    try {
        stored = defaults_->value(replacedInputKey);
    } catch (const std::exception&) {
        // A failed read says nothing about the value, so the key is left for a later start.
        return;
    }
    if (!stored) return;
    if (!stored->is_string() || stored->get<std::string>().empty()) {
        forgetReplacedInput();
        return;
    }
    previousUID_ = stored->get<std::string>();
    // An input that is not connected now is given back by a later start.
    if (restoreDefaultInput()) forgetReplacedInput();
}

// Gives the default input back only while the virtual microphone still has
// it and the remembered device is still there.
bool CoreAudioMicrophoneDevice::restoreDefaultInput() {
    const auto virtualDevice = deviceID(virtualDeviceUID, false);
    if (!virtualDevice) return true;
    if (system_->defaultInput() != *virtualDevice) return true;
    const auto previous = deviceID(*previousUID_, false);
    if (!previous || *previous == *virtualDevice) return false;
    // A liveness that cannot be read counts as not alive; the false result makes
    // restoreReplacedInput keep the stored UID.
    if (system_->isAlive(*previous) != true) return false;
    return system_->setDefaultInput(*previous);
}

void CoreAudioMicrophoneDevice::storeReplacedInput() {
    // A write that fails is logged by the store; this run still gives the
    // input back from memory.
    if (!defaults_ || !previousUID_) return;
    defaults_->setValue(replacedInputKey, *previousUID_);
    defaults_->waitUntilWritten();
}

void CoreAudioMicrophoneDevice::forgetReplacedInput() {
    if (defaults_) defaults_->removeValue(replacedInputKey);
}

}  // namespace orvia
