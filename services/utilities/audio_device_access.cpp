/*
 * Narrows the devices an AudioHardware reports to those usable in one direction, and turns its
 * optional reads and failable writes into plain values and exceptions. The id list, the output
 * rows and the uid lookup are built on usableDevices, so they share its order and its limits. The
 * setters ask canSetControl first and throw when it says no or the write fails.
 * restoreAudioProperty compares the current value before it goes through those same setters.
 * Nothing is locked between a check and the write after it, so a device can still change in
 * between.
 */
#include "services/utilities/audio_device_access.hpp"

#include <algorithm>
#include <cmath>

#include "core/orvia_error.hpp"

namespace orvia::audio_devices {

namespace {

constexpr std::size_t idBytes = sizeof(AudioObjectID);

bool usable(const AudioDeviceRecord& device, AudioScope scope) {
    if (!device.alive) return false;
    return scope == AudioScope::output ? device.canBeDefaultOutput && device.hasOutputStreams
                                       : device.canBeDefaultInput && device.hasInputStreams;
}

}  // namespace

std::vector<AudioDeviceRecord> usableDevices(AudioHardware& hardware, AudioScope scope) {
    const auto all = hardware.devices();
    // With 4-byte ids, 1,024 devices make 4,096 bytes and pass; 1,025 make 4,100, and the result
    // is empty rather than cut short.
    if (!all || all->size() * idBytes > maximumListBytes) return {};
    std::vector<AudioDeviceRecord> kept;
    for (const auto& device : *all) {
        if (!usable(device, scope)) continue;
        kept.push_back(device);
        // The limit counts kept devices, so unusable ones earlier in the list take up no places.
        if (kept.size() == maximumDevices) break;
    }
    return kept;
}

std::vector<AudioObjectID> audioDevices(AudioHardware& hardware, AudioScope scope) {
    std::vector<AudioObjectID> ids;
    for (const auto& device : usableDevices(hardware, scope)) ids.push_back(device.id);
    return ids;
}

std::vector<AudioOutput> audioOutputs(AudioHardware& hardware) {
    const auto selected = defaultDevice(hardware, AudioScope::output);
    std::vector<AudioOutput> outputs;
    for (const auto& device : usableDevices(hardware, AudioScope::output)) {
        // Both values are dereferenced below. A device skipped here has still taken one of the
        // places usableDevices allows.
        if (!device.uid || !device.name) continue;
        outputs.emplace_back(*device.uid, *device.name, device.id == selected);
    }
    return outputs;
}

AudioObjectID defaultDevice(AudioHardware& hardware, AudioScope scope) {
    return hardware.defaultDevice(scope).value_or(noAudioObject);
}

AudioObjectID deviceWithUID(AudioHardware& hardware, AudioScope scope, const std::string& uid) {
    for (const auto& device : usableDevices(hardware, scope)) {
        // A device without a uid compares unequal to every string, even an empty one.
        if (device.uid == uid) return device.id;
    }
    return noAudioObject;
}

std::optional<double> controlValue(AudioHardware& hardware, AudioObjectID device, AudioControl control) {
    if (control == AudioControl::volume) {
        const auto volume = hardware.volume(device);
        if (!volume) return std::nullopt;
        return static_cast<double>(*volume);
    }
    const auto mute = hardware.mute(device);
    if (!mute) return std::nullopt;
    return static_cast<double>(*mute);
}

bool canSetControl(AudioHardware& hardware, AudioObjectID device, AudioControl control) {
    // Comparing with true makes an unknown answer count as no, just like a plain false.
    return hardware.hasControl(device, control) && hardware.isControlSettable(device, control) == true;
}

void setMute(AudioHardware& hardware, AudioObjectID device, std::uint32_t mute) {
    if (!canSetControl(hardware, device, AudioControl::mute)) throw OrviaError::invalid(notSettableText);
    if (!hardware.setMute(device, mute)) throw OrviaError::invalid(writeFailedText);
}

void setVolume(AudioHardware& hardware, AudioObjectID device, float volume) {
    if (!canSetControl(hardware, device, AudioControl::volume)) throw OrviaError::invalid(notSettableText);
    if (!hardware.setVolume(device, volume)) throw OrviaError::invalid(writeFailedText);
}

void setChannelVolumes(AudioHardware& hardware, AudioObjectID device, const std::vector<double>& volumes) {
    if (!canSetControl(hardware, device, AudioControl::volume)) throw OrviaError::invalid(notSettableText);
    if (!hardware.setChannelVolumes(device, volumes)) throw OrviaError::invalid(writeFailedText);
}

void restoreAudioProperty(AudioHardware& hardware, AudioObjectID device, AudioControl control, double before,
                          double applied, const std::vector<double>& channels) {
    const auto current = controlValue(hardware, device, control);
    if (!current) return;
    try {
        if (control == AudioControl::mute) {
            // Mute states come from integers, so exact comparison is sound here. A different state
            // means the value was changed since, and that change is kept.
            if (*current != applied) return;
            // Converting a negative or too large double to an unsigned integer is undefined, hence
            // the precondition on `before`.
            setMute(hardware, device, static_cast<std::uint32_t>(before));
        } else {
            // The volume is a 32-bit float, so the tolerance is one too: a
            // volume read as 0.0001 is at the tolerance, not below it.
            const auto distance = static_cast<float>(std::fabs(*current - applied));
            // With 0.5 applied, a reading of 0.6 is 0.1 away and is left alone. The negated form
            // also returns when the distance is not a number.
            if (!(distance < static_cast<float>(restoreTolerance))) return;
            // Channels all at the level come back from the level alone.
            const bool even = std::ranges::all_of(channels, [&](double level) { return level == before; });
            // Only the number of current channels matters, not their levels: the saved list fits
            // only an output with as many channels. An even list needs no such read.
            const auto now = even ? std::nullopt : hardware.channelVolumes(device);
            if (now && now->size() == channels.size()) {
                setChannelVolumes(hardware, device, channels);
            } else {
                setVolume(hardware, device, static_cast<float>(before));
            }
        }
    } catch (const OrviaError&) {
        // The put-back is best effort: a value that cannot be written stays.
    }
}

bool isContinuityTransport(std::optional<std::uint32_t> transportType) {
    // A transport type that is none equals no code, so the answer is false.
    return transportType == fourCharCode("ccap") || transportType == fourCharCode("ccwd") ||
           transportType == fourCharCode("ccwl");
}

bool isContinuityCapture(AudioHardware& hardware, AudioObjectID device) {
    return isContinuityTransport(hardware.transportType(device));
}

}  // namespace orvia::audio_devices
