/*
 * Builds audio device records with shortened names and checks PCM packets; the gate reuses the
 * packet's own validation and turns its exception into a refusal.
 */
#include "core/records/audio.hpp"

#include "core/records/display_name.hpp"
#include "core/orvia_error.hpp"

namespace orvia {

AudioOutput::AudioOutput(std::string id_, std::string_view name_, bool selected_)
    : id(std::move(id_)), name(displayName(name_)), selected(selected_) {}

AudioInput::AudioInput(std::string id_, std::string_view name_, bool selected_, std::optional<bool> isContinuity_)
    : id(std::move(id_)),
      name(displayName(name_)),
      selected(selected_),
      isContinuity(isContinuity_) {}

std::optional<PhoneMicrophoneSetup> phoneMicrophoneSetupFromText(std::string_view text) {
    return json::enumFromName<PhoneMicrophoneSetup>(text);
}

void AudioPacket::validate() const {
    if (samples.empty() || samples.size() > maximumSampleBytes || samples.size() % bytesPerFrame != 0)
        throw OrviaError::invalid(std::string(invalidText));
}

bool MicrophoneStreamGate::accept(const AudioPacket& packet) {
    if (packet.stream != stream) return false;
    // The comparison is strict, so with the initial 0 the first accepted packet must be numbered 1
    // or higher.
    if (packet.sequence <= sequence) return false;
    try {
        packet.validate();
    } catch (const OrviaError&) {
        return false;
    }
    // Advanced only after validation, so a malformed packet with a high number cannot shut out the
    // valid ones after it.
    sequence = packet.sequence;
    return true;
}

}  // namespace orvia
