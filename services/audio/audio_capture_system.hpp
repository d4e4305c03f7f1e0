#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/executor.hpp"

namespace orvia {

// A running application that people switch to (it has a window in the task
// list), as the audio sources list it.
struct RunningApplication {
    std::int32_t processID = 0;
    std::optional<std::string> name;
    std::optional<std::string> bundleIdentifier;
    // Where the application is described (its desktop entry).
    std::optional<std::string> bundleURL;

    bool operator==(const RunningApplication&) const = default;
};

// A process that plays sound: its own id and those of up to eight of its
// ancestors, and the application it belongs to when one runs with its id.
struct OutputProcess {
    std::int32_t processID = 0;  // the player itself
    std::set<std::int32_t> pids;
    std::string bundle;
    std::optional<std::string> url;

    // Whether the process belongs to `application`: one of its ids is the
    // application's, its bundle identifier is the application's or lies
    // below it ("id.helper"), or its bundle location lies inside the
    // application's.
    bool matches(const RunningApplication& application) const;
};

// One block of captured sound: interleaved 32-bit float samples.
struct AudioBuffer {
    double sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;

    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// What a capture records: the sound played by the processes in
// `processIDs` (a player counts when it or one of its ancestors is listed),
// or, when absent, everything played except by the host's own process and
// its own devices.
struct AudioCaptureTarget {
    std::optional<std::set<std::int32_t>> processIDs;
};

// One running capture.
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;
    // Ends delivery; nothing more is posted once it returns. Never fails.
    virtual void stop() = 0;
};

// Where a capture delivers to: `onBuffer` and `onStop` (the capture ended by
// itself, with the system's text) are posted to `queue`.
struct AudioCaptureOutput {
    Executor* queue = nullptr;
    std::function<void(AudioBuffer buffer)> onBuffer;
    std::function<void(const std::string& error)> onStop;
};

// The computer's sound as the audio server and the desktop know it. Calls may
// wait for the audio server; they come from one thread at a time.
class AudioCaptureSystem {
public:
    virtual ~AudioCaptureSystem() = default;

    // The running applications with a window, in no particular order.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // The processes playing sound now; none when the list cannot be read.
    virtual std::optional<std::vector<OutputProcess>> outputProcesses() = 0;
    // The bundle identifier of the host itself, when it has one.
    virtual std::optional<std::string> ownBundleIdentifier() = 0;
    // Starts capturing `target` as 32-bit float stereo at 48,000 Hz, players
    // that start later included. Throws with the system's text.
    virtual std::unique_ptr<AudioCaptureStream> startCapture(const AudioCaptureTarget& target,
                                                             AudioCaptureOutput output) = 0;
};

}  // namespace orvia
