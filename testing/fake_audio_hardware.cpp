/*
 * Keeps audio devices, defaults and listeners in memory and plays both the system and the person
 * using it. A write through the port is logged first, then refused, applied or queued according to
 * the flags a test has set; applying it changes the device and then calls the listeners. Changes
 * by the person skip the log and the flags. Queued changes wait, with no listener told, until the
 * test applies them, which lets it place other events between a confirmation and its effect.
 */
#include "testing/fake_audio_hardware.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orvia::testing {

AudioObjectID FakeAudioHardware::addOutput(const std::string& uid, const std::string& name) {
    Device device;
    device.id = nextID_++;
    device.uid = uid;
    device.name = name;
    devices_.push_back(device);
    fire(audioSystemObject, AudioProperty::devices);
    // Returns the local copy's id, since a listener just called may have changed the device list.
    return device.id;
}

// An input has neither volume nor mute, so both are emptied here and writes to them are refused.
AudioObjectID FakeAudioHardware::addInput(const std::string& uid, const std::string& name,
                                          std::optional<std::uint32_t> transportType) {
    Device device;
    device.id = nextID_++;
    device.uid = uid;
    device.name = name;
    device.output = false;
    device.volume.reset();
    device.mute.reset();
    device.transportType = transportType;
    devices_.push_back(device);
    fire(audioSystemObject, AudioProperty::devices);
    return device.id;
}

// The reference points into the device list; adding or removing a device can invalidate it.
FakeAudioHardware::Device& FakeAudioHardware::device(AudioObjectID id) {
    if (auto* found = find(id)) return *found;
    throw std::out_of_range("no such device");
}

// Listeners are told even when no device had this id. The default fields are left as they are, so
// a removed device can still be named as a default.
void FakeAudioHardware::removeDevice(AudioObjectID id) {
    std::erase_if(devices_, [&](const Device& device) { return device.id == id; });
    fire(audioSystemObject, AudioProperty::devices);
}

void FakeAudioHardware::userSetVolume(AudioObjectID id, float volume) {
    device(id).volume = volume;
    scaleChannels(device(id).channels, volume);
    fire(id, AudioProperty::volume);
}

void FakeAudioHardware::userSetChannels(AudioObjectID id, std::vector<double> channels) {
    // The overall volume follows the loudest channel: levels 0.25 and 0.5 give 0.5. It is taken
    // before the move empties `channels`, which must hold at least one level.
    device(id).volume = static_cast<float>(*std::ranges::max_element(channels));
    device(id).channels = std::move(channels);
    fire(id, AudioProperty::volume);
}

void FakeAudioHardware::userSetMute(AudioObjectID id, std::uint32_t mute) {
    device(id).mute = mute;
    fire(id, AudioProperty::mute);
}

// Takes the id unchecked, unlike setDefaultDevice, so a test can also name a device that isn't in
// the list.
void FakeAudioHardware::userSetDefault(AudioScope scope, AudioObjectID id) {
    if (scope == AudioScope::output) {
        defaultOutput = id;
        fire(audioSystemObject, AudioProperty::defaultOutput);
    } else {
        defaultInput = id;
        fire(audioSystemObject, AudioProperty::defaultInput);
    }
}

std::size_t FakeAudioHardware::listenerCount(AudioObjectID object, AudioProperty property) const {
    std::size_t count = 0;
    for (const auto& [id, listener] : listeners_) count += listener.object == object && listener.property == property;
    return count;
}

// Padding is counted in bytes of ids, not of records, and rounds up: with 4-byte ids, a
// `padListTo` of 42 gives 11 entries. A list that is already long enough is not cut.
std::optional<std::vector<AudioDeviceRecord>> FakeAudioHardware::devices() {
    if (listFails) return std::nullopt;
    std::vector<AudioDeviceRecord> records;
    for (const auto& device : devices_) {
        AudioDeviceRecord record;
        record.id = device.id;
        record.alive = device.alive;
        record.canBeDefaultOutput = record.hasOutputStreams = device.output;
        record.canBeDefaultInput = record.hasInputStreams = !device.output;
        // An unreadable uid leaves the record's field at its default, while the device is still
        // listed.
        if (device.uidReadable) record.uid = device.uid;
        record.name = device.name;
        record.transportType = device.transportType;
        records.push_back(std::move(record));
    }
    while (records.size() * sizeof(AudioObjectID) < padListTo) records.push_back(AudioDeviceRecord{});
    return records;
}

std::optional<AudioObjectID> FakeAudioHardware::defaultDevice(AudioScope scope) {
    return scope == AudioScope::output ? defaultOutput : defaultInput;
}

bool FakeAudioHardware::canSetDefaultDevice(AudioScope scope) {
    return scope == AudioScope::output || defaultInputSettable;
}

bool FakeAudioHardware::setDefaultDevice(AudioScope scope, AudioObjectID id) {
    // Logged before any refusal, so a test also sees the attempts that failed.
    writes.push_back(std::string(scope == AudioScope::output ? "defaultOutput=" : "defaultInput=") +
                     std::to_string(id));
    if (defaultSwitchFails || !find(id)) return false;
    // Reports success but changes nothing and tells no listener, so the caller learns the truth
    // only by reading the default again.
    if (scope == AudioScope::input && inputSwitchIgnored) return true;
    if (defaultsApplyLater) {
        pendingDefaults_.emplace_back(scope, id);
        return true;
    }
    userSetDefault(scope, id);
    return true;
}

void FakeAudioHardware::applyPendingDefaults() {
    // The queue is emptied before the loop, so a switch that a listener asks for meanwhile waits
    // for the next call instead of changing the list being walked.
    for (const auto& [scope, id] : std::exchange(pendingDefaults_, {})) userSetDefault(scope, id);
}

std::optional<std::string> FakeAudioHardware::uid(AudioObjectID id) {
    auto* device = find(id);
    if (!device || !device->uidReadable) return std::nullopt;
    return device->uid;
}

std::optional<std::string> FakeAudioHardware::name(AudioObjectID id) {
    auto* device = find(id);
    if (!device) return std::nullopt;
    return device->name;
}

std::optional<std::uint32_t> FakeAudioHardware::transportType(AudioObjectID id) {
    auto* device = find(id);
    if (!device) return std::nullopt;
    return device->transportType;
}

bool FakeAudioHardware::hasControl(AudioObjectID id, AudioControl control) {
    auto* device = find(id);
    if (!device || !device->output) return false;
    return control == AudioControl::volume ? device->volume.has_value() : device->mute.has_value();
}

// Absent means there is no such control, which differs from a control that exists but is fixed.
// hasControl has already proved that the device exists.
std::optional<bool> FakeAudioHardware::isControlSettable(AudioObjectID id, AudioControl control) {
    if (!hasControl(id, control)) return std::nullopt;
    const auto& device = *find(id);
    return control == AudioControl::volume ? device.volumeSettable : device.muteSettable;
}

std::optional<float> FakeAudioHardware::volume(AudioObjectID id) {
    auto* device = find(id);
    // A control can exist and still be unreadable: hasControl then says yes while this gives
    // nothing.
    if (!device || !device->output || !device->volumeReadable) return std::nullopt;
    return device->volume;
}

std::optional<std::uint32_t> FakeAudioHardware::mute(AudioObjectID id) {
    auto* device = find(id);
    if (!device || !device->output) return std::nullopt;
    return device->mute;
}

bool FakeAudioHardware::setVolume(AudioObjectID id, float volume) {
    writes.push_back(std::to_string(id) + ".volume=" + std::to_string(volume));
    auto* device = find(id);
    if (!device || device->writesFail || !device->volume) return false;
    // Captures the id, not the pointer: before a queued write runs, the device may have moved in
    // the list or been removed, and then the write is dropped.
    auto apply = [this, id, volume] {
        auto* applied = find(id);
        if (!applied) return;
        applied->volume = volume;
        scaleChannels(applied->channels, volume);
        fire(id, AudioProperty::volume);
    };
    // `apply` is passed by copy, so it can still be called here when it wasn't queued.
    if (!deferred(apply)) apply();
    return true;
}

bool FakeAudioHardware::deferred(std::function<void()> apply) {
    if (!writesApplyLater) return false;
    pendingWrites_.push_back(std::move(apply));
    return true;
}

void FakeAudioHardware::applyPendingWrites() {
    // As with the defaults, writes made by listeners during this loop join a fresh queue for the
    // next call.
    for (auto& apply : std::exchange(pendingWrites_, {})) apply();
}

std::optional<std::vector<double>> FakeAudioHardware::channelVolumes(AudioObjectID id) {
    auto* device = find(id);
    if (!device || !device->output || !device->volumeReadable || !device->volume) return std::nullopt;
    // A device without a channel list reads as one channel at its volume, matching the single
    // level that setChannelVolumes accepts for it.
    if (device->channels.empty()) return std::vector<double>{*device->volume};
    return device->channels;
}

bool FakeAudioHardware::setChannelVolumes(AudioObjectID id, const std::vector<double>& volumes) {
    std::string written;
    // Levels are joined by commas in one entry, such as "100.channels=0.500000,0.250000".
    for (const auto level : volumes) written += (written.empty() ? "" : ",") + std::to_string(level);
    writes.push_back(std::to_string(id) + ".channels=" + written);
    auto* device = find(id);
    if (!device || device->writesFail || !device->volume) return false;
    // The number of levels must match the channels, with an empty channel list counting as one.
    // This also refuses an empty `volumes`, so the maximum taken below has an element to find.
    if (volumes.size() != std::max<std::size_t>(device->channels.size(), 1)) return false;
    auto apply = [this, id, volumes] {
        auto* applied = find(id);
        if (!applied) return;
        applied->volume = static_cast<float>(*std::ranges::max_element(volumes));
        // A device without a channel list stays so; its one level is kept in `volume` alone.
        if (!applied->channels.empty()) applied->channels = volumes;
        fire(id, AudioProperty::volume);
    };
    if (!deferred(apply)) apply();
    return true;
}

bool FakeAudioHardware::setMute(AudioObjectID id, std::uint32_t mute) {
    writes.push_back(std::to_string(id) + ".mute=" + std::to_string(mute));
    auto* device = find(id);
    if (!device || device->writesFail || !device->mute) return false;
    auto apply = [this, id, mute] {
        auto* applied = find(id);
        if (!applied) return;
        applied->mute = mute;
        fire(id, AudioProperty::mute);
    };
    if (!deferred(apply)) apply();
    return true;
}

std::optional<AudioHardware::ListenerID> FakeAudioHardware::addListener(AudioObjectID object, AudioProperty property,
                                                                        std::function<void()> callback) {
    // Ids only grow, and the map is ordered by id, so listeners are called in the order they were
    // added.
    const auto id = nextListener_++;
    listeners_[id] = Listener{object, property, std::move(callback)};
    return id;
}

void FakeAudioHardware::removeListener(ListenerID id) { listeners_.erase(id); }

// The pointer holds only until the device list changes, so it must not be kept across fire().
FakeAudioHardware::Device* FakeAudioHardware::find(AudioObjectID id) {
    for (auto& device : devices_) {
        if (device.id == id) return &device;
    }
    return nullptr;
}

void FakeAudioHardware::fire(AudioObjectID object, AudioProperty property) {
    // Callbacks are copied out first, so they may add or remove listeners while being called. One
    // removed by an earlier callback is still called in this round, and one added waits for the
    // next.
    std::vector<std::function<void()>> callbacks;
    for (const auto& [id, listener] : listeners_) {
        if (listener.object == object && listener.property == property) callbacks.push_back(listener.callback);
    }
    for (const auto& callback : callbacks) callback();
}

}  // namespace orvia::testing
