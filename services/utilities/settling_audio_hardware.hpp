#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "services/audio/audio_hardware.hpp"

namespace orvia {

// The audio system, with its own confirmed writes read back at once.
//
// Some audio systems confirm a volume or mute change before the output takes
// it, and read the value from before until it does (PipeWire confirms first
// and its node applies the change a moment later; the next change notice
// tells of it). Read straight after the write, the phone's volume action
// would answer the old volume, and the silencing of the output would save
// the old volume to put back later.
//
// So, once the system confirmed a write, reads of that control answer what
// was written for as long as the system still reads what it read before the
// write (or what an earlier write still on its way wrote), and no longer
// than `settleSeconds`. A reading of anything else (the write applied, or a
// change someone else made) is answered as read and ends it. Everything else
// passes through unchanged.
//
// Threads: as AudioHardware's, one caller at a time (the Controls' audio
// queue), which alone touches what is held here; listeners pass through.
class SettlingAudioHardware final : public AudioHardware {
public:
    // Longest time a confirmed write is taken to be on its way; PipeWire
    // applies one within a few of its graph cycles, well under this.
    static constexpr double settleSeconds = 1.0;

    SettlingAudioHardware(std::shared_ptr<AudioHardware> hardware, const Clocks& clocks);

    std::optional<std::vector<AudioDeviceRecord>> devices() override { return hardware_->devices(); }
    std::optional<AudioObjectID> defaultDevice(AudioScope scope) override { return hardware_->defaultDevice(scope); }
    bool canSetDefaultDevice(AudioScope scope) override { return hardware_->canSetDefaultDevice(scope); }
    bool setDefaultDevice(AudioScope scope, AudioObjectID device) override {
        return hardware_->setDefaultDevice(scope, device);
    }
    std::optional<std::string> uid(AudioObjectID device) override { return hardware_->uid(device); }
    std::optional<std::string> name(AudioObjectID device) override { return hardware_->name(device); }
    std::optional<std::uint32_t> transportType(AudioObjectID device) override {
        return hardware_->transportType(device);
    }
    bool hasControl(AudioObjectID device, AudioControl control) override {
        return hardware_->hasControl(device, control);
    }
    std::optional<bool> isControlSettable(AudioObjectID device, AudioControl control) override {
        return hardware_->isControlSettable(device, control);
    }
    std::optional<ListenerID> addListener(AudioObjectID object, AudioProperty property,
                                          std::function<void()> callback) override {
        return hardware_->addListener(object, property, std::move(callback));
    }
    void removeListener(ListenerID id) override { hardware_->removeListener(id); }

    std::optional<float> volume(AudioObjectID device) override;
    std::optional<std::vector<double>> channelVolumes(AudioObjectID device) override;
    std::optional<std::uint32_t> mute(AudioObjectID device) override;
    bool setVolume(AudioObjectID device, float volume) override;
    bool setChannelVolumes(AudioObjectID device, const std::vector<double>& volumes) override;
    bool setMute(AudioObjectID device, std::uint32_t mute) override;

private:
    // A confirmed write of one control: its value, the readings that still
    // count as from before it, and until when (uptime).
    template <class Value>
    struct Written {
        Value value;
        std::vector<Value> before;
        double until = 0;
    };
    template <class Value>
    using Writes = std::map<AudioObjectID, Written<Value>>;

    template <class Value>
    std::optional<Value> answer(Writes<Value>& writes, AudioObjectID device, std::optional<Value> read);
    template <class Value>
    void note(Writes<Value>& writes, AudioObjectID device, const std::optional<Value>& read, Value value);

    std::shared_ptr<AudioHardware> hardware_;
    const Clocks& clocks_;
    Writes<float> levels_;
    Writes<std::vector<double>> channels_;
    Writes<std::uint32_t> mutes_;
};

}  // namespace orvia
