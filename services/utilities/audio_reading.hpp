#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/records/audio.hpp"
#include "services/audio/audio_hardware.hpp"

namespace orvia {

// What the status snapshot shows of the computer's audio devices, read in
// one go where the audio hardware is asked (the Controls' audio queue).
struct AudioReading {
    std::optional<double> volume;  // 0...1: an amplified output reads as full
    std::optional<bool> muted;
    bool canSetVolume = false;
    bool canSetMute = false;
    std::vector<AudioOutput> outputs;
    std::vector<AudioInput> inputs;  // without the phone's own microphone
    bool phoneMicrophoneSelected = false;
    bool canSetInput = false;
};

// Reads the default output's volume and mute, the outputs and the inputs.
// The input whose uid is `phoneMicrophoneUID` is left out of the rows and
// told apart as selected or not. `canSetInput` is false unless
// `allowsSideEffects`. Never fails: what cannot be read is none or left out.
AudioReading readAudio(AudioHardware& hardware, const std::string& phoneMicrophoneUID, bool allowsSideEffects);

}  // namespace orvia
