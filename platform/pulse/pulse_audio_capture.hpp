#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/pulse_connection.hpp"
#include "services/audio/audio_capture_system.hpp"

namespace orvia {

// Captures what programs play on the audio server: one monitor stream per
// matching sink input (the sound of that player before the output's own
// volume and mute, so it is heard even while the output is silenced), each
// asked for float32 stereo at 48 kHz, mixed when several play. Sink inputs
// that appear later are picked up. The host's own playback (its process,
// streams and devices marked hidden) is never captured.
//
// A player's process is the `application.process.id` of its sink input; its
// ancestors come from /proc.
//
// Threads: calls come from one thread at a time and wait for the server;
// buffers are mixed on the connection's loop thread and posted to the
// output's queue.
class PulseAudioCapture final : public AudioCaptureSystem {
public:
    using ApplicationList = std::function<std::vector<RunningApplication>()>;

    // `applications` lists the running applications (the desktop's
    // knowledge, not the audio server's); `ownBundleIdentifier` is the
    // host's own.
    PulseAudioCapture(std::shared_ptr<PulseConnection> connection, ApplicationList applications,
                      std::optional<std::string> ownBundleIdentifier = std::nullopt);

    std::vector<RunningApplication> runningApplications() override;
    std::optional<std::vector<OutputProcess>> outputProcesses() override;
    std::optional<std::string> ownBundleIdentifier() override { return ownBundleIdentifier_; }
    std::unique_ptr<AudioCaptureStream> startCapture(const AudioCaptureTarget& target,
                                                     AudioCaptureOutput output) override;

private:
    std::shared_ptr<PulseConnection> connection_;
    ApplicationList applications_;
    std::optional<std::string> ownBundleIdentifier_;
};

}  // namespace orvia
