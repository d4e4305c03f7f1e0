#pragma once
// Audio records: the Mac's audio devices and the phone-microphone setup state
// shown in the Controls status, and the PCM packets of Mac audio and of the
// phone microphone with the gate that admits microphone packets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/bytes.hpp"
#include "base/uuid.hpp"
#include "core/json/json.hpp"

namespace orvia {

// One output device; `id` is its device UID, taken back by `outputDevice`.
struct AudioOutput {
    std::string id;
    std::string name;
    bool selected = false;  // the Mac's default output

    AudioOutput() = default;
    // Keeps the first 128 characters of `name`.
    AudioOutput(std::string id, std::string_view name, bool selected);

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &AudioOutput::id), json::field("name", &AudioOutput::name),
                          json::field("selected", &AudioOutput::selected)};
    }
    bool operator==(const AudioOutput&) const = default;
};

// One input device; `id` is its device UID, taken back by `inputDevice`.
struct AudioInput {
    std::string id;
    std::string name;
    bool selected = false;  // the Mac's default input
    std::optional<bool> isContinuity;

    AudioInput() = default;
    // Keeps the first 128 characters of `name`.
    AudioInput(std::string id, std::string_view name, bool selected,
               std::optional<bool> isContinuity = std::nullopt);

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &AudioInput::id), json::field("name", &AudioInput::name),
                          json::field("selected", &AudioInput::selected),
                          json::field("isContinuity", &AudioInput::isContinuity)};
    }
    bool operator==(const AudioInput&) const = default;
};

// Setup state of the virtual microphone, encoded as the case name.
enum class PhoneMicrophoneSetup {
    needsSetup,     // not installed
    restartNeeded,  // installed, not yet loaded by the audio system
    disabled,       // switched off, or the host may not change the Mac
    ready,          // installed, loaded and switched on
};

std::optional<PhoneMicrophoneSetup> phoneMicrophoneSetupFromText(std::string_view text);
inline bool isReady(PhoneMicrophoneSetup setup) { return setup == PhoneMicrophoneSetup::ready; }

// PCM audio of one stream: interleaved stereo 32-bit float, 48,000 frames a
// second. The body of `audioPacket` and `microphonePacket`.
struct AudioPacket {
    static constexpr std::size_t bytesPerFrame = 8;
    static constexpr std::size_t maximumSampleBytes = 7'680;  // 960 frames, 20 ms
    static constexpr std::string_view invalidText = "Invalid audio packet.";

    Uuid stream;
    std::uint64_t sequence = 0;
    Bytes samples;

    AudioPacket() = default;
    AudioPacket(Uuid stream_, std::uint64_t sequence_, Bytes samples_)
        : stream(stream_), sequence(sequence_), samples(std::move(samples_)) {}

    // Throws OrviaError(invalidText) unless `samples` holds 1 to 7,680 bytes,
    // a whole number of frames.
    void validate() const;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("stream", &AudioPacket::stream),
                          json::field("sequence", &AudioPacket::sequence),
                          json::field("samples", &AudioPacket::samples)};
    }
    bool operator==(const AudioPacket&) const = default;
};

// Admits the packets of one microphone stream, each newer than the last
// accepted one. Repeated, late and invalid packets are refused.
struct MicrophoneStreamGate {
    Uuid stream;
    std::uint64_t sequence = 0;  // last accepted; 0 before the first

    explicit MicrophoneStreamGate(Uuid stream_) : stream(stream_) {}

    // True, recording the packet's sequence, when the packet is of this stream,
    // newer than the last accepted one and valid; otherwise false, unchanged.
    bool accept(const AudioPacket& packet);
};

}  // namespace orvia

template <>
struct orvia::json::EnumNames<orvia::PhoneMicrophoneSetup> {
    using Setup = orvia::PhoneMicrophoneSetup;
    static constexpr std::array cases{std::pair{Setup::needsSetup, std::string_view("needsSetup")},
                                      std::pair{Setup::restartNeeded, std::string_view("restartNeeded")},
                                      std::pair{Setup::disabled, std::string_view("disabled")},
                                      std::pair{Setup::ready, std::string_view("ready")}};
};
