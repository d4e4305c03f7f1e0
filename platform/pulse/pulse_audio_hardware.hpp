#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/pulse_connection.hpp"
#include "services/audio/audio_hardware.hpp"

namespace orvia {

// The computer's audio devices on the audio server: sinks are outputs,
// sources that are not monitors are inputs, the server's default sink and
// source are the default devices. A device's uid is its server name; its name
// the description; its transport type the four-character form of its bus
// ("usb ", "blue", "pci ", ...). Devices marked hidden
// (PulseConnection::hiddenDeviceProperty) are not listed.
//
// Volume: each channel's volume over the normal volume (PA_VOLUME_NORM), so
// that a level read is the raw value exactly and writing it back restores the
// same volume; the level of the output is its loudest channel, not clamped,
// and setting it scales the channels together as pa_cvolume_scale does.
//
// Ids: a sink with index i is ((i + 1) << 1), a source ((i + 1) << 1) | 1, so
// that neither is 0 (none) or 1 (the system).
//
// Threads: calls take the connection's lock and wait for the server; they
// come from one thread at a time (the Controls' audio queue, or the
// microphone's queue for the microphone's own instance), never the main
// executor. Listener callbacks run
// on the connection's loop thread.
class PulseAudioHardware final : public AudioHardware {
public:
    explicit PulseAudioHardware(std::shared_ptr<PulseConnection> connection);
    ~PulseAudioHardware() override;
    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

    std::optional<std::vector<AudioDeviceRecord>> devices() override;
    std::optional<AudioObjectID> defaultDevice(AudioScope scope) override;
    bool canSetDefaultDevice(AudioScope scope) override;
    bool setDefaultDevice(AudioScope scope, AudioObjectID device) override;
    // Waits at most `seconds` until the server's default device of `scope` is
    // `device`, woken by the server's change events; whether it is. A server
    // may apply a new default after it confirmed it (PipeWire's session
    // manager does so in its own time). Blocks the calling thread: never
    // called on the main executor.
    bool waitForDefaultDevice(AudioScope scope, AudioObjectID device, double seconds);
    std::optional<std::string> uid(AudioObjectID device) override;
    std::optional<std::string> name(AudioObjectID device) override;
    std::optional<std::uint32_t> transportType(AudioObjectID device) override;
    bool hasControl(AudioObjectID device, AudioControl control) override;
    std::optional<bool> isControlSettable(AudioObjectID device, AudioControl control) override;
    std::optional<float> volume(AudioObjectID device) override;
    std::optional<std::vector<double>> channelVolumes(AudioObjectID device) override;
    std::optional<std::uint32_t> mute(AudioObjectID device) override;
    bool setVolume(AudioObjectID device, float volume) override;
    bool setChannelVolumes(AudioObjectID device, const std::vector<double>& volumes) override;
    bool setMute(AudioObjectID device, std::uint32_t mute) override;
    std::optional<ListenerID> addListener(AudioObjectID object, AudioProperty property,
                                          std::function<void()> callback) override;
    void removeListener(ListenerID id) override;

    // The id of a device by its kind and server index.
    static AudioObjectID sinkID(std::uint32_t index) { return (index + 1) << 1; }
    static AudioObjectID sourceID(std::uint32_t index) { return ((index + 1) << 1) | 1; }

private:
    struct Watch;  // listeners and what they last saw; shared with the loop thread
    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<Watch> watch_;
};

}  // namespace orvia
