#pragma once
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "base/task.hpp"
#include "core/records/audio.hpp"
#include "services/audio/host_audio.hpp"
#include "services/utilities/host_utilities.hpp"
#include "services/utilities/phone_audio_route.hpp"

namespace orvia {

// Counts the valid packets of the audio self-test and whether one of them
// was audible. Packets arrive on the capture queue; the check reads on the
// main executor.
class AudioProbeCounter {
public:
    static constexpr float audibleLevel = 0.00001f;

    void record(const AudioPacket& packet);
    int packets() const;
    bool signal() const;

private:
    mutable std::mutex lock_;
    int packets_ = 0;
    bool signal_ = false;
};

// What the self-test works with: its own capture and Controls services, and
// the player of the quiet test sound (throws the system's text when it
// cannot start it).
struct AudioCheckParts {
    HostAudio& audio;
    HostUtilities& utilities;
    PhoneAudioRoute& route;
    std::function<void()> playProbeSound;
    std::ostream& out;
};

// `--audio-check`: captures all of the computer's sound (or, with
// `--audio-check-bundle` and an identifier among `arguments`, that running
// application's), silences the output, plays the probe sound when capturing
// everything, and waits up to 6 s for six valid packets with an audible
// sample. Prints its findings, one line each, the output's restore line last.
// Main executor; returns whether the check passed.
Task<bool> runAudioCheck(std::vector<std::string> arguments, AudioCheckParts parts);

}  // namespace orvia
