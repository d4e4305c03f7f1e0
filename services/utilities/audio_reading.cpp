/*
 * Collects one snapshot of the default devices, the rows to list and what may be set, through the
 * audio_devices helpers. The values are read one after another, so a device change midway can
 * leave parts that disagree.
 */
#include "services/utilities/audio_reading.hpp"

#include <algorithm>

#include "services/utilities/audio_device_access.hpp"

namespace orvia {

AudioReading readAudio(AudioHardware& hardware, const std::string& phoneMicrophoneUID, bool allowsSideEffects) {
    AudioReading reading;
    const auto output = audio_devices::defaultDevice(hardware, AudioScope::output);
    reading.volume = audio_devices::controlValue(hardware, output, AudioControl::volume);
    // Only the top is cut: 1.5 reads as 1.0, while none stays none.
    if (reading.volume) reading.volume = std::min(*reading.volume, 1.0);
    const auto mute = audio_devices::controlValue(hardware, output, AudioControl::mute);
    if (mute) reading.muted = *mute != 0;
    reading.canSetVolume = audio_devices::canSetControl(hardware, output, AudioControl::volume);
    reading.canSetMute = audio_devices::canSetControl(hardware, output, AudioControl::mute);
    reading.outputs = audio_devices::audioOutputs(hardware);

    const auto input = audio_devices::defaultDevice(hardware, AudioScope::input);
    const auto inputUID = input == noAudioObject ? std::nullopt : hardware.uid(input);
    // Without a readable uid this is false, even if phoneMicrophoneUID is empty, since none equals
    // no string.
    reading.phoneMicrophoneSelected = inputUID == phoneMicrophoneUID;
    for (const auto& device : audio_devices::usableDevices(hardware, AudioScope::input)) {
        // The phone lists its own microphone apart.
        if (!device.uid || *device.uid == phoneMicrophoneUID || !device.name) continue;
        reading.inputs.emplace_back(*device.uid, *device.name, device.id == input,
                                    audio_devices::isContinuityTransport(device.transportType));
    }
    // The hardware is not asked when side effects are not allowed.
    reading.canSetInput = allowsSideEffects && hardware.canSetDefaultDevice(AudioScope::input);
    return reading;
}

}  // namespace orvia
