#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    // For the volume: every channel's level before, so that the balance is
    // put back too; empty when it could not be read.
    std::vector<double> channels;
    // The device's uid when recorded, by which it is found again after it
    // went away and came back; empty when it could not be read.
    std::string uid;

    bool operator==(const PhoneRoute&) const = default;
};

// The route as kept in the user defaults under `OrviaPhoneAudioRoute`, so
// that an output left silenced by a crash is put back at the next launch:
// {"uid": text, "selector": 'volm' or 'mute' as a number, "before": number,
// "applied": number, "channels": [number, ...]}. "channels" (the volume's
// channel levels before) is left out when there are none; records written
// before it existed have none and put back the level alone.
//
// Put-backs owed to outputs that went away before they could be put back
// wait under `OrviaOwedAudioRoutes`, an array of such records, until their
// output returns.
struct StoredPhoneRoute {
    static constexpr const char* key = "OrviaPhoneAudioRoute";
    static constexpr const char* owedKey = "OrviaOwedAudioRoutes";
    // The most owed put-backs kept; the oldest gives way.
    static constexpr std::size_t maximumOwed = 16;
    static constexpr std::uint32_t volumeSelector = fourCharCode("volm");  // 1987013741
    static constexpr std::uint32_t muteSelector = fourCharCode("mute");    // 1836414053

    std::string uid;  // empty when the device's uid could not be read
    AudioControl selector = AudioControl::volume;
    double before = 0;
    double applied = 0;
    std::vector<double> channels;

    nlohmann::json json() const;

    // The record in `value`, validated: the user can edit the file, so an
    // entry that is missing, of another type, not finite or outside what
    // the control can hold (a volume 0 to maximumVolumeLevel, a mute 0 or 1;
    // at most maximumVolumeChannels channels) makes it none.
    static std::optional<StoredPhoneRoute> fromJSON(const nlohmann::json& value);

    // The valid records of an array; none that are not.
    static std::vector<StoredPhoneRoute> listFromJSON(const nlohmann::json& value);
};

}  // namespace orvia
