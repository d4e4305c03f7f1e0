#include "platform/pulse/pulse_microphone_audio_system.hpp"

#include <cstring>

namespace orvia {

PulseMicrophoneAudioSystem::PulseMicrophoneAudioSystem(std::shared_ptr<PulseConnection> connection,
                                                       std::shared_ptr<MicrophonePlugInHost> plugin,
                                                       std::shared_ptr<VirtualMicrophoneSource> source)
    : plugin_(std::move(plugin)), hardware_(std::make_unique<PulseAudioHardware>(connection)), source_(std::move(source)) {
    // The device comes and goes with the plug-in's device list. A shared
    // source is made by the first look for the device (deviceForUID), on
    // the thread of whoever looks, not here.
    if (source_) return;
    source_ = std::make_shared<VirtualMicrophoneSource>(std::move(connection), plugin_);
    if (plugin_->listsDevice()) source_->ensure();
}

PulseMicrophoneAudioSystem::~PulseMicrophoneAudioSystem() = default;

std::optional<AudioDeviceRecord> PulseMicrophoneAudioSystem::recordOf(AudioObjectID device) {
    const auto devices = hardware_->devices();
    if (!devices) return std::nullopt;
    for (const auto& record : *devices) {
        if (record.id == device) return record;
    }
    return std::nullopt;
}

std::optional<AudioObjectID> PulseMicrophoneAudioSystem::deviceForUID(const std::string& uid) {
    if (plugin_->hasDeviceUID(uid)) {
        // The plug-in's device exists while the plug-in lists it; the server
        // may have lost its source since (a restart of the server).
        if (!plugin_->listsDevice()) {
            source_->remove();
            return std::nullopt;
        }
        if (!source_->ensure()) return std::nullopt;
    }
    const auto devices = hardware_->devices();
    if (!devices) return std::nullopt;
    for (const auto& record : *devices) {
        if (record.uid == uid && record.hasInputStreams) {
            if (plugin_->hasDeviceUID(uid)) virtualDevice_ = record.id;
            return record.id;
        }
    }
    for (const auto& record : *devices) {
        if (record.uid == uid) return record.id;
    }
    return std::nullopt;
}

bool PulseMicrophoneAudioSystem::isVirtual(AudioObjectID device) {
    if (device == noAudioObject) return false;
    const auto uid = hardware_->uid(device);
    return uid && plugin_->hasDeviceUID(*uid);
}

std::optional<std::vector<std::uint8_t>> PulseMicrophoneAudioSystem::readCustomProperty(AudioObjectID device,
                                                                                       std::uint32_t selector) {
    if (!isVirtual(device)) return std::nullopt;
    return plugin_->readData(selector);
}

bool PulseMicrophoneAudioSystem::writeCustomProperty(AudioObjectID device, std::uint32_t selector, const void* bytes,
                                                     std::size_t size) {
    // Audio goes to the device found last by its UID without asking the
    // server again: one round trip per packet made the queue as slow as a
    // busy server.
    const bool known = selector == kOrviaMicrophonePropertyPCM && virtualDevice_ && *virtualDevice_ == device;
    if (!known && !isVirtual(device)) return false;
    if (plugin_->writeData(selector, bytes, size) != 0) return false;
    if (selector == kOrviaMicrophonePropertySwitch && size == sizeof(std::uint32_t)) {
        std::uint32_t on = 0;
        std::memcpy(&on, bytes, sizeof on);
        if (on == 1) return source_->startIO();
        source_->stopIO();
    }
    return true;
}

AudioObjectID PulseMicrophoneAudioSystem::defaultInput() {
    return hardware_->defaultDevice(AudioScope::input).value_or(noAudioObject);
}

bool PulseMicrophoneAudioSystem::setDefaultInput(AudioObjectID device) {
    return hardware_->setDefaultDevice(AudioScope::input, device);
}

bool PulseMicrophoneAudioSystem::waitForDefaultInput(AudioObjectID device, double seconds) {
    return hardware_->waitForDefaultDevice(AudioScope::input, device, seconds);
}

std::optional<std::string> PulseMicrophoneAudioSystem::deviceUID(AudioObjectID device) {
    if (device == noAudioObject) return std::nullopt;
    return hardware_->uid(device);
}

std::optional<bool> PulseMicrophoneAudioSystem::isAlive(AudioObjectID device) {
    const auto record = recordOf(device);
    if (!record) return false;  // gone from the server: not alive
    return record->alive;
}

}  // namespace orvia
