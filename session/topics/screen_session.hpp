#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "base/completion.hpp"
#include "base/date.hpp"
#include "base/executor.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "core/records/screen_cursor.hpp"
#include "core/records/screen_selection.hpp"
#include "core/records/screen_video_format.hpp"
#include "screen/capture/capture_engine.hpp"
#include "screen/capture/capture_selection_geometry.hpp"
#include "screen/cursor/cursor_source.hpp"
#include "screen/route/media_route.hpp"
#include "session/topics/session_topic.hpp"
#include "session/topics/state_publisher.hpp"

namespace orvia {

// Screen sharing with its cursor, one topic of the remote session: the
// source shown and the one asked for, the receiver's frame rate and codec,
// the capture chain (starts, source switches and stops, one at a time), the
// catalogue of capture sources, the streaming activity, and the cursor clock
// that places the pointer in the shared picture while video goes to the
// phone. It owns the capture engine, its selection and the desktop's
// pointer; it publishes `sources` and, once capture runs, `captureAllowed`.
//
// Main executor only. Its tasks hold it weakly and, after each wait, check
// the capture revision and the controller again.
class ScreenSession final : public SessionTopic, public std::enable_shared_from_this<ScreenSession> {
public:
    static constexpr double cursorInterval = 1.0 / 60.0;
    static constexpr double catalogRefreshInterval = 1.0;

    // The activity held while video streams. Linux throttles no background
    // program, so it carries only its reason.
    struct StreamingActivity {
        static constexpr const char* streamingReason = "Orvia live screen sharing";
        std::string reason = streamingReason;
    };

    // What the topic asks of the rest of the host, bound by the owner.
    struct Links {
        StatePublisher publish;
        // The controller's channel; none without a session.
        std::function<std::shared_ptr<Channel>()> controller;
        // Whether a media channel is attached.
        std::function<bool()> hasMedia;
        // Releases held input before the picture changes.
        std::function<void()> releaseInput;
        // Ends the remote session with `text` (code `stopped`).
        std::function<void(const std::string&)> endSession;
        // The applications' icon ids, handed out by the utilities.
        std::function<std::optional<std::string>(const std::string&)> sourceIconID;
    };

    // `route` is reset when a capture restarts; without `cursor` no cursor
    // is sent.
    ScreenSession(Executor& main, CapturePorts capture, std::unique_ptr<CursorSource> cursor,
                  std::shared_ptr<MediaRoute> route, bool allowsCapture, bool diagnostics);
    ~ScreenSession() override;
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;
    void setLinks(Links links) { links_ = std::move(links); }

    // The capture engine and its selection (remote input places its input
    // in that selection).
    const std::shared_ptr<CaptureEngine>& capture() const { return capture_; }
    const std::shared_ptr<CaptureSelectionGeometry>& selection() const { return selection_; }

    // The receiver's frame rate and codec, from its `hello`.
    void setReceiver(std::int64_t frameRate, VideoCodec codec);
    // A media channel was attached: the cursor clock runs, the streaming
    // activity is held and capture starts.
    void startStreaming();
    // The connection switch of a hand-off: the cursor last sent is
    // forgotten; then `resumeStreaming` once the new channels hold their
    // roles (a keyframe when capture kept running, else a start).
    void forgetCursor();
    void resumeStreaming(bool captureRunning);
    // Controls' `stopScreen`: the source request and the source are
    // dropped, the streaming activity ends and capture stops behind the
    // chain; resolves once that stop has run (none when nothing runs).
    std::optional<Completion<void>> stopStreaming();

    // `selectSource`: a source from the list sent starts capture (or waits
    // for the transition that runs); another one is refused on `channel`.
    void select(const SourceSelection& selection, const std::shared_ptr<Channel>& channel);
    // `refreshSources`: a fresh `catalog`, at most one a second and one at
    // a time.
    void refreshSources();
    // After a connection switch that kept capture running: a keyframe for
    // the new media channel, once the capture chain is idle.
    void requestKeyframe();
    // The newest pointer revision applied by remote input; it never goes
    // back.
    void notePointerRevision(std::uint64_t revision);
    // The capture engine ended the stream (any thread).
    void captureEnded(const std::string& text);
    // Resolves once the capture chain's current work has ended, without
    // taking that work out of the chain; none when nothing runs.
    std::optional<Completion<void>> captureChainSettled();

    // The cursor clock, which runs while a picture goes to the phone: with
    // none there is no cursor to place, and an idle host need not wake sixty
    // times a second.
    void startCursorClock();

    void channelClosed(const Channel&) override {}
    // The source request is dropped (`stopWork`), the streaming activity
    // ends (`recoveryEnded`), source, cursor and sources are forgotten
    // (`phoneTold`), capture stops behind the chain (`statusShown`).
    void endSession(const SessionEnd& end) override;

    // What it shows and runs.
    bool transitioning() const { return transitioning_; }
    const std::optional<std::string>& sourceID() const { return sourceID_; }
    const std::optional<Uuid>& sourceRequestID() const { return sourceRequestID_; }
    const std::optional<SourceSelection>& queuedSource() const { return queuedSource_; }
    const std::optional<bool>& deferredStart() const { return deferredStart_; }
    std::int64_t captureRevision() const { return captureRevision_; }
    const std::optional<StreamingActivity>& streamingActivity() const { return streamingActivity_; }
    std::uint64_t lastPointerRevision() const { return lastPointerRevision_; }
    std::int64_t receiverFrameRate() const { return receiverFrameRate_; }
    VideoCodec receiverCodec() const { return receiverCodec_; }
    double lastCatalogRefresh() const { return lastCatalogRefresh_; }

private:
    std::shared_ptr<Channel> controller() const { return links_.controller ? links_.controller() : nullptr; }
    bool hasMedia() const { return links_.hasMedia && links_.hasMedia(); }
    void startCapture(bool activate);
    static Task<void> runCaptureStart(std::weak_ptr<ScreenSession> topic, Task<void> previous, std::int64_t revision,
                                      std::optional<std::string> sourceID, std::optional<Uuid> requestID,
                                      bool activate);
    void finishCaptureTransition(std::int64_t revision);
    void runDeferredCaptureStart();
    void stopCaptureBehindChain();
    static Task<void> runCaptureStop(std::weak_ptr<ScreenSession> topic, Task<void> previous, std::int64_t revision);
    static Task<void> requestKeyframeIfCurrent(std::weak_ptr<ScreenSession> topic,
                                               std::optional<Completion<void>> captureSettled,
                                               std::optional<Uuid> controllerID);
    static Task<void> sendCaptureCatalog(std::weak_ptr<ScreenSession> topic, std::optional<Uuid> controllerID);
    static std::function<std::optional<std::string>(const std::string&)> sourceIconLookup(
        std::weak_ptr<ScreenSession> topic);
    void dropSourceRequest();
    void armCursorClock();
    void updateCursor();
    void sendCursorImage(CursorPicture picture, std::uint32_t generation);

    Executor& main_;
    const Clocks& clocks_;
    const std::shared_ptr<CaptureEngine> capture_;
    const std::shared_ptr<CaptureSelectionGeometry> selection_;
    const std::unique_ptr<CursorSource> cursor_;
    const std::shared_ptr<MediaRoute> route_;
    const bool allowsCapture_;
    const bool diagnostics_;
    Links links_;

    std::optional<std::string> sourceID_;
    std::optional<Uuid> sourceRequestID_;
    std::optional<SourceSelection> queuedSource_;
    // A capture start that came while a transition ran (its `activate`); it
    // runs once that transition has ended.
    std::optional<bool> deferredStart_;
    TaskHandle catalogTask_;
    double lastCatalogRefresh_ = -std::numeric_limits<double>::infinity();
    std::int64_t receiverFrameRate_ = 60;
    VideoCodec receiverCodec_ = VideoCodec::h264;
    bool transitioning_ = false;
    Task<void> captureTask_;
    std::int64_t captureRevision_ = 0;
    std::optional<StreamingActivity> streamingActivity_;
    std::uint64_t lastPointerRevision_ = 0;
    // The pixels of the last cursor picture sent, to see it change.
    std::optional<CursorPicture> cursorPixels_;
    std::optional<SystemCursorImage> sentCursorImage_;
    std::optional<TimerId> cursorClock_;

    Logger log_{"Session"};
};

}  // namespace orvia
