#pragma once
#include <memory>

#include "platform/pulse/microphone_plugin_host.hpp"
#include "platform/pulse/pulse_audio_hardware.hpp"
#include "platform/pulse/virtual_microphone_source.hpp"
#include "services/microphone/microphone_audio_system.hpp"

namespace orvia {

// The audio server for the virtual microphone's device: devices, the default
// input, UIDs and liveness come from the server's sources; the virtual
// microphone's source answers its custom properties through the hosted
// plug-in, and switching it on or off starts or stops its IO.
//
// Threads: one thread per instance. Two instances (the device's, on the
// microphone's queue, and the setup probe's, on a queue of its own) share
// one source: each would take the other's devices for ones left by an
// earlier run.
class PulseMicrophoneAudioSystem final : public MicrophoneAudioSystem {
public:
    // Over `source`, or a source of its own when none is given. Only a
    // source of its own is made at once (a round trip to the server); a
    // given one is made when the device is first looked for.
    PulseMicrophoneAudioSystem(std::shared_ptr<PulseConnection> connection,
                               std::shared_ptr<MicrophonePlugInHost> plugin,
                               std::shared_ptr<VirtualMicrophoneSource> source = nullptr);
    ~PulseMicrophoneAudioSystem() override;

    std::optional<AudioObjectID> deviceForUID(const std::string& uid) override;
    std::optional<std::vector<std::uint8_t>> readCustomProperty(AudioObjectID device, std::uint32_t selector) override;
    bool writeCustomProperty(AudioObjectID device, std::uint32_t selector, const void* bytes,
                             std::size_t size) override;
    AudioObjectID defaultInput() override;
    bool setDefaultInput(AudioObjectID device) override;
    bool waitForDefaultInput(AudioObjectID device, double seconds) override;
    std::optional<std::string> deviceUID(AudioObjectID device) override;
    std::optional<bool> isAlive(AudioObjectID device) override;

    VirtualMicrophoneSource& source() { return *source_; }

private:
    std::optional<AudioDeviceRecord> recordOf(AudioObjectID device);
    bool isVirtual(AudioObjectID device);

    std::shared_ptr<MicrophonePlugInHost> plugin_;
    std::unique_ptr<PulseAudioHardware> hardware_;
    std::shared_ptr<VirtualMicrophoneSource> source_;
    std::optional<AudioObjectID> virtualDevice_;  // the virtual input's id, as last found by its UID
};

}  // namespace orvia
