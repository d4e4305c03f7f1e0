#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/date.hpp"
#include "base/serial_queue.hpp"
#include "screen/capture/capture_engine.hpp"
#include "screen/capture/capture_rules.hpp"
#include "screen/capture/capture_system.hpp"
#include "screen/capture/window_activation.hpp"
#include "screen/encoder/movie_encoder.hpp"
#include "screen/geometry/capture_geometry.hpp"

namespace orvia {

// The capture engine over the window system's screen capture: resolves a
// source id against what the system offers, brings a chosen window forward,
// sizes and starts one stream, keeps only the newest picture, and hands it to
// the movie encoder only when the transport grants a credit and no picture is
// inside the encoder: a picture that waits while one is compressed is
// replaced by any newer one and never encoded. A clock on the capture queue prints the
// capture rates every 2 s while diagnostics are on.
//
// Threads: `start`, `stop` and `listCaptureSources` are tasks of the main
// executor, one at a time (the host chains them); the calls that may block on
// the window system or the encoder run on the engine's work queue. A
// cancelled start or stop resumes only once the work it handed off has
// returned, and every stop passes through the work queue before it tears
// down on the capture queue, so nothing a start began (opening the encoder,
// making a stream) runs after the stop that follows it has returned. The
// capture queue ("dev.orvia.capture") runs the stream's samples, the
// submission of pictures, the keyframe and capacity hops, the diagnostics
// clock and the tear-down; `latestPicture`, `pictureChanged`, the clock and
// the counters belong to it (a start resets the counters only while no
// stream runs). The current stream is held under `streamLock_`; the
// selection (generation, bounds, window, process) under `selectionLock_`,
// since the main executor reads it while a start may write it. The sinks are
// given at construction and only read.
class LiveCaptureEngine final : public CaptureEngine,
                                public CaptureSelectionGeometry,
                                public std::enable_shared_from_this<LiveCaptureEngine> {
public:
    struct Dependencies {
        CaptureSinks sinks;
        std::shared_ptr<CaptureSystem> system;
        std::shared_ptr<WindowActivationSystem> activation;
        std::shared_ptr<WindowGeometrySource> geometry;
        std::unique_ptr<VideoCompressor> compressor;
        // Tests pass their own executors; by default the engine makes serial
        // queues of its own.
        Executor* captureQueue = nullptr;
        Executor* work = nullptr;
        std::string ownBundleIdentifier{capture_rules::ownBundleIdentifier};
    };

    static constexpr std::int64_t defaultBitrate = 10'000'000;
    static constexpr double diagnosticsInterval = 2.0;

    static std::shared_ptr<LiveCaptureEngine> create(Dependencies dependencies);
    // The engine as its two ports.
    static CapturePorts ports(std::shared_ptr<LiveCaptureEngine> engine);
    ~LiveCaptureEngine() override;
    LiveCaptureEngine(const LiveCaptureEngine&) = delete;
    LiveCaptureEngine& operator=(const LiveCaptureEngine&) = delete;

    Task<std::optional<CaptureEnd>> start(CaptureRequest request) override;
    Task<void> stop() override;
    Task<std::vector<CaptureSource>> listCaptureSources(
        std::function<std::optional<std::string>(const std::string& bundleURL)> iconLookup) override;
    int targetFrameRate() const override;
    bool usesLowLatencyRateControl() const override;

    void requestKeyframe() override;
    void scheduleSubmit() override;

    std::uint32_t generation() const override;
    std::optional<std::int32_t> selectedPID() const override;
    void clearInputDragWindow() override;
    std::optional<ScreenRect> selectedWindowBounds() override;
    std::optional<ScreenRect> inputGeometry(const InputCommand& command, bool continuingDrag) override;

    // The selection of the last start that got that far.
    CaptureSelection selection() const;

    // Capture queue: refusals of a credit since the last diagnostics line.
    std::int64_t creditWaits() const { return creditWaits_; }

private:
    struct PassKey {};

public:
    LiveCaptureEngine(PassKey, Dependencies dependencies);

private:
    struct CurrentStream {
        std::uint64_t serial = 0;
        std::shared_ptr<CaptureStream> stream;
    };

    // The start's steps; throws what the system and the encoder throw.
    Task<std::optional<CaptureEnd>> startStream(CaptureRequest request);
    std::shared_ptr<CaptureStream> takeStream();
    bool isCurrentStream(std::uint64_t serial) const;
    // None once the encoder runs; `reconfigure` when HEVC cannot be had.
    std::optional<CaptureEnd> configureEncoder(int width, int height, std::uint32_t generation, int frameRate,
                                               VideoCodec codec, const std::string& sourceID,
                                               std::optional<Uuid> selectionID);
    CaptureStreamOutput streamOutput(std::uint64_t serial);

    // Capture queue.
    void handleSample(std::uint64_t serial, CaptureSample sample);
    void submitLatestPicture();
    void tearDown();
    void startFrameClock();
    void reportDiagnostics();
    void resetCounters();

    void streamDidStop(std::uint64_t serial, const CaptureEnd& end);

    // Executors: the engine's own queues, unless the dependencies named others.
    std::unique_ptr<SerialQueue> ownCaptureQueue_;
    std::unique_ptr<SerialQueue> ownWork_;
    Executor& queue_;
    Executor& work_;

    std::shared_ptr<CaptureSystem> system_;
    std::shared_ptr<WindowActivationSystem> activation_;
    std::shared_ptr<WindowGeometrySource> geometrySource_;
    const std::string ownIdentifier_;
    MovieEncoder encoder_;
    CaptureGeometry geometry_;

    const CaptureSinks sinks_;

    mutable std::mutex streamLock_;  // guards stream_ and nextSerial_
    CurrentStream stream_;
    std::uint64_t nextSerial_ = 0;

    mutable std::mutex selectionLock_;  // guards the four fields below
    std::uint32_t generation_ = 0;
    CaptureSelection selection_;

    std::atomic<int> targetFrameRate_{capture_rules::defaultScreenFrameRate};

    // Capture queue.
    std::optional<VideoPicture> latestPicture_;
    bool pictureChanged_ = false;
    std::optional<TimerId> frameClock_;
    Date metricStart_;
    std::int64_t capturedFrames_ = 0;
    std::int64_t submittedFrames_ = 0;
    std::int64_t creditWaits_ = 0;
};

}  // namespace orvia
