#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/audio/audio_hardware.hpp"

namespace orvia::testing {

// An audio system in memory. Devices are listed in the order added; changes
// made through the port, and the `user...` changes a test makes as the
// person at the computer, call the matching listeners at once on the
// caller's thread. Every write is logged in `writes`.
class FakeAudioHardware final : public AudioHardware {
public:
    struct Device {
        AudioObjectID id = noAudioObject;
        std::string uid;
        std::string name;
        bool output = true;  // else an input
        bool alive = true;
        bool uidReadable = true;
        std::optional<std::uint32_t> transportType;
        std::optional<float> volume = 1.0f;  // none: no volume control; the loudest channel
        // Each channel's level; empty: one channel at `volume`.
        std::vector<double> channels;
        std::optional<std::uint32_t> mute = 0u;  // none: no mute control
        bool volumeSettable = true;
        bool muteSettable = true;
        bool volumeReadable = true;
        bool writesFail = false;
    };

    // Adds a device and gives its id (from 100 up).
    AudioObjectID addOutput(const std::string& uid, const std::string& name);
    AudioObjectID addInput(const std::string& uid, const std::string& name,
                           std::optional<std::uint32_t> transportType = std::nullopt);
    Device& device(AudioObjectID id);
    void removeDevice(AudioObjectID id);

    // The person at the computer.
    void userSetVolume(AudioObjectID id, float volume);
    void userSetChannels(AudioObjectID id, std::vector<double> channels);
    void userSetMute(AudioObjectID id, std::uint32_t mute);
    void userSetDefault(AudioScope scope, AudioObjectID id);

    std::optional<AudioObjectID> defaultOutput;
    std::optional<AudioObjectID> defaultInput;
    bool listFails = false;
    // Makes the list this many bytes long, with dead padding entries.
    std::size_t padListTo = 0;
    bool defaultInputSettable = true;
    bool defaultSwitchFails = false;
    // Another program takes the default input back at once.
    bool inputSwitchIgnored = false;
    // A new default is confirmed at once and applied by applyPendingDefaults.
    bool defaultsApplyLater = false;
    void applyPendingDefaults();
    // Volume and mute writes are confirmed at once and applied (their
    // listeners told) by applyPendingWrites, in order.
    bool writesApplyLater = false;
    void applyPendingWrites();
    std::vector<std::string> writes;

    std::size_t listenerCount() const { return listeners_.size(); }
    std::size_t listenerCount(AudioObjectID object, AudioProperty property) const;

    std::optional<std::vector<AudioDeviceRecord>> devices() override;
    std::optional<AudioObjectID> defaultDevice(AudioScope scope) override;
    bool canSetDefaultDevice(AudioScope scope) override;
    bool setDefaultDevice(AudioScope scope, AudioObjectID device) override;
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

private:
    struct Listener {
        AudioObjectID object;
        AudioProperty property;
        std::function<void()> callback;
    };
    Device* find(AudioObjectID id);
    void fire(AudioObjectID object, AudioProperty property);
    std::vector<std::pair<AudioScope, AudioObjectID>> pendingDefaults_;
    // Confirmed writes not applied yet; true when applied now.
    bool deferred(std::function<void()> apply);
    std::vector<std::function<void()>> pendingWrites_;

    std::vector<Device> devices_;
    AudioObjectID nextID_ = 100;
    std::map<ListenerID, Listener> listeners_;
    ListenerID nextListener_ = 1;
};

}  // namespace orvia::testing
