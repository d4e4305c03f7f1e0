#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "services/audio/audio_capture_system.hpp"
#include "services/audio/audio_sink.hpp"
#include "services/audio/host_audio.hpp"

namespace orvia {

// Captures the computer's sound for the phone: lists the running
// applications as audio sources (each with an id that stays the same while
// the same process runs), and runs at most one capture, whose buffers go to
// an AudioSink on the queue "Orvia.audioCapture".
//
// Called on the main executor, which keeps the source ids and the sink.
// Everything that asks the desktop or the audio server (the listing, a
// capture's start and its stop) runs on the control queue
// "Orvia.audioControl", one at a time and in the order asked, so a stop
// always comes before the next start; the capture itself lives there.
class HostAudioService final : public HostAudio {
public:
    static constexpr std::size_t maximumSources = 128;
    static constexpr const char* appClosedText = "This app closed. Refresh the audio sources.";

    // `queue` is the capture queue, by default a new "Orvia.audioCapture";
    // `control` the control queue, by default a new "Orvia.audioControl".
    // A queue of its own drains when the service goes, the stop included.
    explicit HostAudioService(std::shared_ptr<AudioCaptureSystem> system, std::shared_ptr<Executor> queue = nullptr,
                              std::shared_ptr<Executor> control = nullptr);
    ~HostAudioService() override;

    Task<std::vector<AudioSource>> audioSources() override;
    std::optional<std::string> sourceApplication(const std::string& sourceID) const override;
    void clearApps() override;
    Task<void> startCapture(Uuid stream, std::optional<std::string> sourceID, std::shared_ptr<AudioPacketSink> sink,
                            std::function<void(const AudioPacket&)> onPacket) override;
    void stopCapture() override;

private:
    struct SourceApp {
        std::int32_t processID = 0;
        std::string bundleIdentifier;
        bool isRunningAs(const RunningApplication& running) const;
    };
    // A listed application, and whether it plays (none when unknown).
    struct Listed {
        RunningApplication app;
        std::optional<bool> active;
    };
    // The capture, touched on the control queue only.
    struct Capture {
        std::unique_ptr<AudioCaptureStream> stream;
        void stop();
    };

    // The source ids of the last listing, and how often they were cleared.
    struct Table {
        std::map<std::string, SourceApp> apps;
        std::uint64_t generation = 0;
    };

    // Lists on `control` and records the ids in `table` (held weakly: the
    // service may go while the listing runs).
    static Task<std::vector<AudioSource>> listSources(std::shared_ptr<AudioCaptureSystem> system,
                                                      std::shared_ptr<Executor> control, std::weak_ptr<Table> table);
    // On the control queue: the applications to list, in order.
    static std::vector<Listed> listApplications(AudioCaptureSystem& system);
    // The processes playing sound, each with its application among
    // `running`; none when the list cannot be read.
    static std::optional<std::vector<OutputProcess>> outputProcesses(AudioCaptureSystem& system,
                                                                     const std::vector<RunningApplication>& running);
    // On the control queue: what capturing `app` records.
    static AudioCaptureTarget targetFor(AudioCaptureSystem& system, const SourceApp& app);

    std::shared_ptr<AudioCaptureSystem> system_;
    std::shared_ptr<Executor> queue_;
    // Declared after the capture queue: it drains first, so a stop that it
    // still runs finds the capture queue in place.
    std::shared_ptr<Executor> control_;
    std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
    std::shared_ptr<AudioSink> sink_;
    // Changes with every stop: a start that finds it changed keeps nothing.
    Uuid epoch_ = Uuid::random();
    // A listing that finds the generation changed (a clear) records nothing.
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace orvia
