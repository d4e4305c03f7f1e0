#include "app/standin_services.hpp"

#include <exception>
#include <map>

#include "core/orvia_error.hpp"
#include "files/incoming_files.hpp"
#include "platform/dbus/file_manager_revealer.hpp"

namespace orvia {

namespace {

constexpr const char* microphoneNotSetUp = "Set up iPhone Microphone in Orvia on your Mac first.";
constexpr const char* noDisplay = "No display is available.";
constexpr const char* shortcutsNotAllowed = "Allow Accessibility for Orvia on your Mac to send shortcuts.";
constexpr const char* appClosed = "This app closed. Refresh the source list.";
constexpr const char* audioUnavailable = "Mac audio is not available on this Mac.";
// What a capture of Mac audio answers when there is no display to capture with.
constexpr const char* audioCaptureUnavailable = "Audio capture ended or no display is available.";

class StandInPlayback final : public MediaPlayback {
public:
    void clear() override {}
    Task<void> selectSource(std::string) override {
        throw OrviaError::invalid(appClosed);
        co_return;
    }
    Task<void> refresh() override { co_return; }
    Task<void> command(std::string) override {
        throw OrviaError::invalid(appClosed);
        co_return;
    }
    std::vector<MediaPlayerInfo> playerSources() override { return {}; }
    std::optional<std::string> selectedName() override { return std::nullopt; }
    std::optional<std::string> selected() const override { return std::nullopt; }
    std::optional<PlaybackInfo> snapshot() const override { return std::nullopt; }
    std::optional<Bytes> siteIcon() const override { return std::nullopt; }
    std::optional<std::string> notice() const override { return std::nullopt; }
};

// The virtual microphone, not installed.
class AbsentMicrophoneDevice final : public MicrophoneDevice {
public:
    bool isAvailable() override { return false; }
    void activate() override { throw OrviaError::invalid(microphoneNotSetUp); }
    void write(const float*, std::size_t) override {}
    void deactivate(bool) override {}
};

class StandInMicrophone final : public HostMicrophone {
public:
    explicit StandInMicrophone(std::shared_ptr<MicrophoneDevice> device) : device_(std::move(device)) {}
    void setOnFailure(std::function<void(const Uuid&, const std::string&)>) override {}
    bool isAvailable() override { return device_->isAvailable(); }
    void start(const Uuid&) override {
        if (!device_->isAvailable()) throw OrviaError::invalid(microphoneNotSetUp);
        device_->activate();
    }
    void stop(bool restore) override { device_->deactivate(restore); }
    bool isStalled() override { return false; }
    void receive(AudioPacket, std::function<void()>) override {}

private:
    std::shared_ptr<MicrophoneDevice> device_;
};

class StandInAudio final : public HostAudio {
public:
    Task<std::vector<UtilityApp>> audioSources() override { co_return std::vector<UtilityApp>{}; }
    std::optional<std::string> sourceApplication(const std::string&) const override { return std::nullopt; }
    std::optional<std::string> runningApplicationLocation(const std::string&) const override { return std::nullopt; }
    void clearApps() override {}
    Task<void> startCapture(Uuid, std::optional<std::string>, std::shared_ptr<AudioPacketSink>,
                            std::function<void(const AudioPacket&)>) override {
        throw OrviaError::invalid(audioCaptureUnavailable);
        co_return;
    }
    void stopCapture() override {}
};

class StandInCapture final : public CaptureEngine {
public:
    void setOnMessage(std::function<void(WireMessage)>) override {}
    void setReserveFrame(std::function<bool()>) override {}
    void setAbandonFrame(std::function<void()>) override {}
    void setTargetBitrate(std::function<std::int64_t()>) override {}
    void setOnError(std::function<void(const std::string&)>) override {}
    Task<void> start(std::optional<std::string>, int, VideoCodec, std::optional<Uuid>, bool,
                     std::function<void()>) override {
        throw OrviaError::invalid(noDisplay);
        co_return;
    }
    Task<void> stop() override { co_return; }
    Task<std::vector<CaptureSource>> listCaptureSources(
        std::function<std::optional<std::string>(const std::string&)>) override {
        throw OrviaError::invalid(noDisplay);
        co_return std::vector<CaptureSource>{};
    }
    int targetFrameRate() const override { return 60; }
    bool usesLowLatencyRateControl() const override { return false; }
    void requestKeyframe() override {}
    void scheduleSubmit() override {}
    std::uint32_t generation() const override { return 0; }
    std::optional<std::int32_t> selectedPID() const override { return std::nullopt; }
    void clearInputDragWindow() override {}
    std::optional<ScreenRect> selectedWindowBounds() override { return std::nullopt; }
    // Nothing is shared, so no command is ever placed.
    std::optional<ScreenRect> inputGeometry(const InputCommand&, bool) override { return std::nullopt; }
};


}  // namespace

std::unique_ptr<MediaPlayback> standInPlayback() { return std::make_unique<StandInPlayback>(); }

HostServiceFactories standInServices() {
    HostServiceFactories factories;
    factories.systemMicrophoneDevice = [] { return std::make_shared<AbsentMicrophoneDevice>(); };
    factories.microphone = [](std::shared_ptr<MicrophoneDevice> device) {
        return std::make_unique<StandInMicrophone>(std::move(device));
    };
    factories.audio = [] { return std::make_unique<StandInAudio>(); };
    factories.incomingFiles = [](const std::filesystem::path& directory) {
        return std::make_unique<files::IncomingFiles>(directory);
    };
    factories.fileRevealer = [] { return FileManagerRevealer::create(); };
    factories.captureEngine = [] { return std::make_shared<StandInCapture>(); };
    return factories;
}

}  // namespace orvia
