#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/defaults/user_defaults.hpp"
#include "services/microphone/host_microphone.hpp"
#include "services/microphone/microphone_audio_system.hpp"

namespace orvia {

// The virtual microphone as the audio server shows it: found by its UID and
// the plug-in's handshake, switched on and off through its switch property,
// fed through its PCM property, made the default input while it is on, and
// the previous default input given back when asked.
//
// The replaced input's UID is also kept in the user defaults under
// `OrviaReplacedMicrophoneInput` (a text) from activation until it is given
// back, so that a run that ended without switching the device off (killed)
// is followed by one that gives it back at start.
//
// Threads: used only from the microphone's queue.
class CoreAudioMicrophoneDevice final : public MicrophoneDevice {
public:
    static constexpr const char* virtualDeviceUID = "dev.lantrevo.orvia.microphone.input";
    static constexpr const char* connectionFailedText = "The Mac microphone connection failed.";
    static constexpr const char* restartText = "Restart your Mac to finish microphone setup.";
    static constexpr const char* notSelectedText = "macOS couldn\u2019t select the iPhone microphone.";
    // How long a default input that the system accepted may take to apply.
    static constexpr double defaultTakenSeconds = 1.0;

    static constexpr const char* replacedInputKey = "OrviaReplacedMicrophoneInput";

    // Without `defaults` the replaced input is kept in memory only.
    explicit CoreAudioMicrophoneDevice(std::shared_ptr<MicrophoneAudioSystem> system,
                                       std::shared_ptr<UserDefaults> defaults = nullptr);

    bool isAvailable() override;
    void activate() override;
    void write(const float* samples, std::size_t frames) override;
    void deactivate(bool restore) override;
    void restoreReplacedInput() override;

    // The device with `uid`; with `handshake`, only when its switch answers
    // the plug-in's handshake value.
    std::optional<AudioObjectID> deviceID(const std::string& uid, bool handshake);

    AudioObjectID device() const { return device_; }
    const std::optional<std::string>& previousUID() const { return previousUID_; }

private:
    void setMicrophoneProperty(AudioObjectID device, std::uint32_t selector, const void* bytes, std::size_t size);
    // True when the previous input is selected again, or when there is
    // nothing to give back (another input was chosen meanwhile).
    bool restoreDefaultInput();
    void storeReplacedInput();
    void forgetReplacedInput();

    std::shared_ptr<MicrophoneAudioSystem> system_;
    std::shared_ptr<UserDefaults> defaults_;
    AudioObjectID device_ = 0;
    std::optional<std::string> previousUID_;
};

}  // namespace orvia
