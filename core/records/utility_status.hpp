/*
 * Describes the state of the Mac's controls as plain data, carried in the `status` field of a
 * `UtilityResult`. Three permission flags are plain bools that start false; everything else is
 * optional, so a default-constructed status claims nothing. `jsonFields` ties each member to its
 * JSON key by hand, whereas the defaulted comparison covers members by itself. A new member
 * therefore needs its own entry there to be part of the JSON mapping.
 */
#pragma once
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "core/records/audio.hpp"
#include "core/records/playback.hpp"

namespace orvia {

// The Mac's Controls status snapshot that the phone shows: output volume and
// mute, audio devices, media players and what plays, the phone-microphone
// state and what the Mac supports.
struct UtilityStatus {
    std::optional<double> volume;  // 0...1; absent when the output has no readable volume
    std::optional<bool> muted;     // absent when the output has no readable mute
    // Separate from `volume`, so a readable volume can be reported as not changeable. Having no
    // absent state, it reads as false until set.
    bool canSetVolume = false;
    bool canSetMute = false;
    std::optional<std::string> mediaName;
    std::optional<std::string> mediaIconID;
    std::optional<std::string> mediaNotice;
    // An absent list and an empty one are different values and compare unequal.
    std::optional<std::vector<AudioOutput>> outputs;
    std::optional<std::vector<AudioInput>> inputs;  // without the virtual microphone
    // Has three states. An `if` on the optional itself asks only whether it is present, so a
    // stored false would count as true; read the value instead. The other optional flags work the
    // same way.
    std::optional<bool> canSetInput;
    std::optional<bool> supportsPhoneMicrophone;
    std::optional<bool> phoneMicrophoneReady;
    std::optional<PhoneMicrophoneSetup> phoneMicrophoneSetup;
    std::optional<bool> phoneMicrophoneSelected;
    std::optional<std::vector<MediaPlayerInfo>> players;
    std::optional<PlaybackInfo> playback;
    std::optional<std::string> selectedPlayer;
    std::optional<bool> supportsLock;
    std::optional<bool> supportsAudio;
    std::optional<bool> supportsDownloads;
    std::optional<bool> supportsFileLibrary;
    bool canUseShortcuts = false;  // needs the Accessibility permission

    // Must be declared, because the constructor below suppresses the implicit default one.
    UtilityStatus() = default;
    // The other seventeen fields start absent.
    UtilityStatus(std::optional<double> volume, std::optional<bool> muted, bool canSetVolume, bool canSetMute,
                  bool canUseShortcuts)
        : volume(volume),
          muted(muted),
          canSetVolume(canSetVolume),
          canSetMute(canSetMute),
          canUseShortcuts(canUseShortcuts) {}

    // Compares every member, with `volume` as an exact double: 0.5 and 0.5000001 differ, and a NaN
    // volume makes a status unequal to itself.
    bool operator==(const UtilityStatus&) const = default;

    static constexpr auto jsonFields() {
        // The compiler does not check that a key matches its member, so a mistyped key would only
        // show in the JSON.
        return std::tuple{
            json::field("volume", &UtilityStatus::volume),
            json::field("muted", &UtilityStatus::muted),
            json::field("canSetVolume", &UtilityStatus::canSetVolume),
            json::field("canSetMute", &UtilityStatus::canSetMute),
            json::field("mediaName", &UtilityStatus::mediaName),
            json::field("mediaIconID", &UtilityStatus::mediaIconID),
            json::field("mediaNotice", &UtilityStatus::mediaNotice),
            json::field("outputs", &UtilityStatus::outputs),
            json::field("inputs", &UtilityStatus::inputs),
            json::field("canSetInput", &UtilityStatus::canSetInput),
            json::field("supportsPhoneMicrophone", &UtilityStatus::supportsPhoneMicrophone),
            json::field("phoneMicrophoneReady", &UtilityStatus::phoneMicrophoneReady),
            json::field("phoneMicrophoneSetup", &UtilityStatus::phoneMicrophoneSetup),
            json::field("phoneMicrophoneSelected", &UtilityStatus::phoneMicrophoneSelected),
            json::field("players", &UtilityStatus::players),
            json::field("playback", &UtilityStatus::playback),
            json::field("selectedPlayer", &UtilityStatus::selectedPlayer),
            json::field("supportsLock", &UtilityStatus::supportsLock),
            json::field("supportsAudio", &UtilityStatus::supportsAudio),
            json::field("supportsDownloads", &UtilityStatus::supportsDownloads),
            json::field("supportsFileLibrary", &UtilityStatus::supportsFileLibrary),
            json::field("canUseShortcuts", &UtilityStatus::canUseShortcuts),
        };
    }
};

}  // namespace orvia
