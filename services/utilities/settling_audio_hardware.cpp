/*
 * Bridges the time between a confirmed write and the moment the system shows it. Each setter reads
 * the control, writes it and, on success, has note keep the new value beside the readings that
 * count as old; later reads go through answer, which chooses between the two. Level and channels
 * change together, so writing either one notes both.
 */
#include "services/utilities/settling_audio_hardware.hpp"

#include <algorithm>
#include <utility>

namespace orvia {

SettlingAudioHardware::SettlingAudioHardware(std::shared_ptr<AudioHardware> hardware, const Clocks& clocks)
    : hardware_(std::move(hardware)), clocks_(clocks) {}

// With 0.8 read before and 0 written at uptime 10, a reading of 0.8 at 10.2 is answered as 0, but
// at 11 as 0.8. A failed reading also ends the wait.
template <class Value>
std::optional<Value> SettlingAudioHardware::answer(Writes<Value>& writes, AudioObjectID device,
                                                   std::optional<Value> read) {
    const auto found = writes.find(device);
    if (found == writes.end()) return read;
    const auto& written = found->second;
    if (read && clocks_.uptime() < written.until && std::ranges::find(written.before, *read) != written.before.end()) {
        return written.value;
    }
    writes.erase(found);
    return read;
}

// Writing 0.5 and then 0.3 while 0.8 is still read leaves 0.8, 0.8 and 0.5 as old readings; the
// repeat is harmless in a list that is only searched. The time limit starts again with each write.
template <class Value>
void SettlingAudioHardware::note(Writes<Value>& writes, AudioObjectID device, const std::optional<Value>& read,
                                 Value value) {
    std::vector<Value> before;
    if (read) before.push_back(*read);
    const double now = clocks_.uptime();
    if (const auto earlier = writes.find(device); earlier != writes.end() && now < earlier->second.until) {
        // The system may still show what was there before that write, or
        // that write itself, before it shows this one.
        before.insert(before.end(), earlier->second.before.begin(), earlier->second.before.end());
        before.push_back(earlier->second.value);
    }
    // With no old reading, a late answer could not be told from a real change.
    if (before.empty()) return;
    writes[device] = Written<Value>{std::move(value), std::move(before), now + settleSeconds};
}

std::optional<float> SettlingAudioHardware::volume(AudioObjectID device) {
    return answer(levels_, device, hardware_->volume(device));
}

std::optional<std::vector<double>> SettlingAudioHardware::channelVolumes(AudioObjectID device) {
    return answer(channels_, device, hardware_->channelVolumes(device));
}

std::optional<std::uint32_t> SettlingAudioHardware::mute(AudioObjectID device) {
    return answer(mutes_, device, hardware_->mute(device));
}

bool SettlingAudioHardware::setVolume(AudioObjectID device, float volume) {
    // Read before the write and from the system itself, since this class's own volume could answer
    // a value the system does not show yet.
    const auto level = hardware_->volume(device);
    const auto channels = hardware_->channelVolumes(device);
    // The channels as the system will have them: scaled together from what
    // is there, as the write scales them.
    auto scaled = answer(channels_, device, channels).value_or(std::vector<double>{});
    scaleChannels(scaled, volume);
    if (!hardware_->setVolume(device, volume)) return false;
    note(levels_, device, level, volume);
    if (!scaled.empty()) note(channels_, device, channels, std::move(scaled));
    return true;
}

bool SettlingAudioHardware::setChannelVolumes(AudioObjectID device, const std::vector<double>& volumes) {
    const auto level = hardware_->volume(device);
    const auto channels = hardware_->channelVolumes(device);
    if (!hardware_->setChannelVolumes(device, volumes)) return false;
    // The loudest channel gives the level: 0.2 and 0.6 note 0.6. An empty list has no maximum to
    // take.
    if (!volumes.empty()) note(levels_, device, level, static_cast<float>(*std::ranges::max_element(volumes)));
    note(channels_, device, channels, volumes);
    return true;
}

bool SettlingAudioHardware::setMute(AudioObjectID device, std::uint32_t mute) {
    const auto read = hardware_->mute(device);
    if (!hardware_->setMute(device, mute)) return false;
    note(mutes_, device, read, mute);
    return true;
}

}  // namespace orvia
