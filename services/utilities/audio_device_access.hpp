#pragma once
// The reads and writes through which the Controls services see and change
// the computer's audio devices. They hold no state: every call asks the audio
// system afresh. Reads never fail (an unreadable value is none, an unreadable
// list empty, an unreadable device left out); only the two writes throw, with
// texts for the phone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records/audio.hpp"
#include "services/audio/audio_hardware.hpp"

namespace orvia::audio_devices {

// Largest device list read at all, in bytes of 32-bit ids (1,024 devices).
inline constexpr std::size_t maximumListBytes = 4'096;
// Most devices returned for one direction.
inline constexpr std::size_t maximumDevices = 64;
// How close the output must still be to what the host applied for the host
// to put its own earlier value back.
inline constexpr double restoreTolerance = 0.0001;

inline constexpr const char* notSettableText =
    "This audio output controls its own volume. Use its hardware controls.";
inline constexpr const char* writeFailedText =
    "The audio output changed or couldn\u2019t be updated. Refresh and try again.";

// The devices usable in `scope` (alive, able to be the default there, with
// streams there), in the system's order, at most 64. Empty when the list
// cannot be read or is larger than 4,096 bytes.
std::vector<AudioObjectID> audioDevices(AudioHardware& hardware, AudioScope scope);

// The same devices as records, with their uid, name and transport type.
std::vector<AudioDeviceRecord> usableDevices(AudioHardware& hardware, AudioScope scope);

// The output rows of the status: every usable output whose uid and name can
// be read, in the system's order, the default output selected.
std::vector<AudioOutput> audioOutputs(AudioHardware& hardware);

// The default device of a direction, 0 when it cannot be read.
AudioObjectID defaultDevice(AudioHardware& hardware, AudioScope scope);

// The first usable device of `scope` whose uid is `uid`; 0 when none.
AudioObjectID deviceWithUID(AudioHardware& hardware, AudioScope scope, const std::string& uid);

// An output control's value as a number (the volume, or the mute state 0 or
// 1); none when it cannot be read.
std::optional<double> controlValue(AudioHardware& hardware, AudioObjectID device, AudioControl control);

// Whether the output has the control and it can be set (false when either
// cannot be told).
bool canSetControl(AudioHardware& hardware, AudioObjectID device, AudioControl control);

// Writes a control; throws OrviaError(notSettableText) unless the device has
// it settable, OrviaError(writeFailedText) when the write fails.
void setMute(AudioHardware& hardware, AudioObjectID device, std::uint32_t mute);
void setVolume(AudioHardware& hardware, AudioObjectID device, float volume);
void setChannelVolumes(AudioHardware& hardware, AudioObjectID device, const std::vector<double>& volumes);

// Puts `before` back, but only where the control still holds what the host
// applied: for mute exactly `applied`, for the volume less than 0.0001 away
// from it. For the volume, `channels` (when given) are the channel levels
// read with `before` and are written as they were, so the balance comes back
// too; an output whose channels changed meanwhile gets the level `before`.
// Nothing when the value cannot be read; write errors are swallowed.
// `before` must be a valid value of the control.
void restoreAudioProperty(AudioHardware& hardware, AudioObjectID device, AudioControl control, double before,
                          double applied, const std::vector<double>& channels = {});

// Whether an input is a phone's microphone used over the air or a cable
// ("ccap", "ccwd", "ccwl").
bool isContinuityCapture(AudioHardware& hardware, AudioObjectID device);
bool isContinuityTransport(std::optional<std::uint32_t> transportType);

}  // namespace orvia::audio_devices
