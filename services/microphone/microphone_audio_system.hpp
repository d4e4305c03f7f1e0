#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/audio/audio_hardware.hpp"

namespace orvia {

// The audio server as the virtual microphone's device sees it: devices found
// by UID, the default input, a device's UID and liveness, and the custom
// properties by which the host talks to the microphone plug-in. Calls come
// from the microphone's queue, one at a time.
class MicrophoneAudioSystem {
public:
    virtual ~MicrophoneAudioSystem() = default;

    // The device with this UID; none when the server cannot tell or has none.
    virtual std::optional<AudioObjectID> deviceForUID(const std::string& uid) = 0;
    // Reads a custom property whose value is a block of bytes; none when the
    // call fails or answers no block.
    virtual std::optional<std::vector<std::uint8_t>> readCustomProperty(AudioObjectID device,
                                                                       std::uint32_t selector) = 0;
    // Writes a block of bytes to a custom property; false when refused.
    virtual bool writeCustomProperty(AudioObjectID device, std::uint32_t selector, const void* bytes,
                                     std::size_t size) = 0;
    // The default input; 0 when it cannot be read.
    virtual AudioObjectID defaultInput() = 0;
    // False when refused.
    virtual bool setDefaultInput(AudioObjectID device) = 0;
    // Whether the default input is `device`, waiting at most `seconds` for a
    // default that the system applies after it accepted it. A system that
    // applies it at once answers at once.
    virtual bool waitForDefaultInput(AudioObjectID device, double seconds) {
        (void)seconds;
        return defaultInput() == device;
    }
    virtual std::optional<std::string> deviceUID(AudioObjectID device) = 0;
    // Whether the device is alive; none when that cannot be read.
    virtual std::optional<bool> isAlive(AudioObjectID device) = 0;
};

}  // namespace orvia
