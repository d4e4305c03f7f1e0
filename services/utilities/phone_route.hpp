#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/audio/audio_hardware.hpp"

namespace orvia {

// The silencing of the computer's output while its audio plays on the phone:
// which output was changed, which control, the value before and the value
// the host set (0 for the volume, 1 for mute).
struct PhoneRoute {
    AudioObjectID device = noAudioObject;
    AudioControl selector = AudioControl::volume;
    double before = 0;
    double applied = 0;

    bool operator==(const PhoneRoute&) const = default;
};

// The route as kept in the user defaults under `OrviaPhoneAudioRoute`, so
// that an output left silenced by a crash is put back at the next launch:
// {"uid": text, "selector": 'volm' or 'mute' as a number, "before": number,
// "applied": number}.
struct StoredPhoneRoute {
    static constexpr const char* key = "OrviaPhoneAudioRoute";
    static constexpr std::uint32_t volumeSelector = fourCharCode("volm");  // 1987013741
    static constexpr std::uint32_t muteSelector = fourCharCode("mute");    // 1836414053

    std::string uid;  // empty when the device's uid could not be read
    AudioControl selector = AudioControl::volume;
    double before = 0;
    double applied = 0;

    nlohmann::json json() const;

    // The record in `value`, validated: the user can edit the file, so an
    // entry that is missing, of another type, not finite or outside what
    // the control can hold (a volume 0...1, a mute 0 or 1) makes it none.
    static std::optional<StoredPhoneRoute> fromJSON(const nlohmann::json& value);
};

}  // namespace orvia
