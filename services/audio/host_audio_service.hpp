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
// an AudioSink on the queue "Orvia.audioCapture". Main executor only.
class HostAudioService final : public HostAudio {
public:
    static constexpr std::size_t maximumSources = 128;
    static constexpr const char* appClosedText = "This app closed. Refresh the audio sources.";

    // `queue` is the capture queue; by default a new "Orvia.audioCapture".
    explicit HostAudioService(std::shared_ptr<AudioCaptureSystem> system, std::shared_ptr<Executor> queue = nullptr);
    ~HostAudioService() override;

    Task<std::vector<UtilityApp>> audioSources() override;
    std::optional<std::string> sourceApplication(const std::string& sourceID) const override;
    std::optional<std::string> runningApplicationLocation(const std::string& sourceID) const override;
    void clearApps() override;
    Task<void> startCapture(Uuid stream, std::optional<std::string> sourceID, std::shared_ptr<AudioPacketSink> sink,
                            std::function<void(const AudioPacket&)> onPacket) override;
    void stopCapture() override;

    // The listing of the sources, without waiting.
    std::vector<UtilityApp> listSources();

private:
    struct SourceApp {
        std::int32_t processID = 0;
        std::string bundleIdentifier;
        bool isRunningAs(const RunningApplication& running) const;
    };
    // The processes playing sound, each with its application among
    // `running`; none when the list cannot be read.
    std::optional<std::vector<OutputProcess>> outputProcesses(const std::vector<RunningApplication>& running);
    std::optional<RunningApplication> runningApplication(const SourceApp& app) const;
    AudioCaptureTarget targetFor(const std::string& sourceID) const;

    std::shared_ptr<AudioCaptureSystem> system_;
    std::shared_ptr<Executor> queue_;
    std::unique_ptr<AudioCaptureStream> stream_;
    std::shared_ptr<AudioSink> sink_;
    Uuid epoch_ = Uuid::random();
    std::map<std::string, SourceApp> apps_;
};

}  // namespace orvia
