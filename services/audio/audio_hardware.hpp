#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvia {

// A device of the audio system, or 0 for none. The system itself is object 1.
using AudioObjectID = std::uint32_t;
inline constexpr AudioObjectID noAudioObject = 0;
inline constexpr AudioObjectID audioSystemObject = 1;

// The direction of a device's streams.
enum class AudioScope { output, input };

// The two controls of an output that the host reads and sets.
enum class AudioControl { volume, mute };

// What the host watches for changes.
enum class AudioProperty {
    devices,        // on the system: the device list
    defaultOutput,  // on the system
    defaultInput,   // on the system
    volume,         // on an output device
    mute,           // on an output device
};

// A four-character code as a number, as audio systems name transport types
// and properties ("ccap" is 0x63636170).
constexpr std::uint32_t fourCharCode(std::string_view code) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < code.size(); ++i) value = (value << 8) | static_cast<unsigned char>(code[i]);
    return value;
}

// The highest volume level an output can hold, relative to its normal level
// (no audio server amplifies further); stored levels above it are damaged.
inline constexpr double maximumVolumeLevel = 32'768.0;
// The most channels an output has.
inline constexpr std::size_t maximumVolumeChannels = 32;

// The channels moved together to the volume `level`, as an output's volume
// moves them: the loudest gets the level, the others keep their share of it.
inline void scaleChannels(std::vector<double>& channels, double level) {
    const double loudest = channels.empty() ? 0 : *std::ranges::max_element(channels);
    for (auto& channel : channels) channel = loudest > 0 ? channel * level / loudest : level;
}

// One device as the audio system lists it. Readings that failed are absent
// or false.
struct AudioDeviceRecord {
    AudioObjectID id = noAudioObject;
    bool alive = false;
    bool canBeDefaultOutput = false;
    bool canBeDefaultInput = false;
    bool hasOutputStreams = false;
    bool hasInputStreams = false;
    std::optional<std::string> uid;   // stable across restarts of the host
    std::optional<std::string> name;  // shown to people
    std::optional<std::uint32_t> transportType;
};

// The audio devices of the computer and their output controls. Every call
// asks the audio system afresh; nothing is cached, and a call may wait for the
// audio system (a round trip to its server). Calls come from one thread at a
// time, never the main executor (the Controls services ask on their audio
// queue, the microphone on its own); listener callbacks come from the audio system's own thread.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Every device, in the system's order; none when the list cannot be read.
    virtual std::optional<std::vector<AudioDeviceRecord>> devices() = 0;

    // The default device of a direction; none when it cannot be read.
    virtual std::optional<AudioObjectID> defaultDevice(AudioScope scope) = 0;
    // Whether the default device of a direction can be changed; false when
    // that cannot be told.
    virtual bool canSetDefaultDevice(AudioScope scope) = 0;
    // False when the system refused.
    virtual bool setDefaultDevice(AudioScope scope, AudioObjectID device) = 0;

    // A device's string properties, looked up by id.
    virtual std::optional<std::string> uid(AudioObjectID device) = 0;
    virtual std::optional<std::string> name(AudioObjectID device) = 0;
    virtual std::optional<std::uint32_t> transportType(AudioObjectID device) = 0;

    // Output controls: whether the device has the control, whether it can be
    // set (none when that cannot be told), its value (the volume level; the
    // mute state 0 or 1; none when it cannot be read), and writing it (false
    // when the system refused).
    //
    // An output's volume is one level per channel, each relative to the
    // output's normal level (1; above 1 the server amplifies). `volume` is
    // the loudest channel's level, not clamped; `setVolume` scales the
    // channels together so that the loudest gets `volume`, keeping their
    // balance (from silence every channel gets it). `channelVolumes` and
    // `setChannelVolumes` read and write every channel as it is, so that a
    // reading written back puts back exactly what was there; writing a list
    // of another length than the output has channels fails.
    virtual bool hasControl(AudioObjectID device, AudioControl control) = 0;
    virtual std::optional<bool> isControlSettable(AudioObjectID device, AudioControl control) = 0;
    virtual std::optional<float> volume(AudioObjectID device) = 0;
    virtual std::optional<std::vector<double>> channelVolumes(AudioObjectID device) = 0;
    virtual std::optional<std::uint32_t> mute(AudioObjectID device) = 0;
    virtual bool setVolume(AudioObjectID device, float volume) = 0;
    virtual bool setChannelVolumes(AudioObjectID device, const std::vector<double>& volumes) = 0;
    virtual bool setMute(AudioObjectID device, std::uint32_t mute) = 0;

    // Calls `callback` on the audio system's thread whenever `property` of
    // `object` may have changed. The callback must only hand work off. None
    // when the registration failed.
    using ListenerID = std::uint64_t;
    virtual std::optional<ListenerID> addListener(AudioObjectID object, AudioProperty property,
                                                  std::function<void()> callback) = 0;
    // Removes exactly that registration; harmless when it is gone. After it
    // returns the callback is not called again.
    virtual void removeListener(ListenerID id) = 0;
};

}  // namespace orvia
