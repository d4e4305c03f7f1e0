// The video session: capture starts, source switches and stops, one at a time
// in the capture chain, the keyframe after a connection switch, and the end
// of the session when the stream fails.
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "core/records/failure.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* sourceCouldNotOpen = "This source couldn’t be opened.";
constexpr const char* screenCapturePrefix = "Screen capture: ";

// Waits for the task before in the chain; however it ended, it has ended.
Task<void> awaitPrevious(Task<void>& previous) {
    if (!previous.valid()) co_return;
    try {
        co_await previous;
    } catch (...) {
        // The next step goes on.
    }
}

}  // namespace

void HostModel::startCapture(bool activate) {
    if (!allowsCapture_ || !session_.media || !session_.controller) return;
    if (screen_.transitioning) {
        // Runs when the transition ends, so that a start behind a stop that
        // is still finishing is not lost.
        screen_.deferredStart = activate;
        return;
    }
    screen_.deferredStart.reset();
    screen_.transitioning = true;
    input_->releaseInput();
    screen_.captureRevision += 1;
    screen_.captureTask = spawn(main_, [weak = weak_from_this(), previous = std::move(screen_.captureTask),
                                 revision = screen_.captureRevision, sourceID = screen_.sourceID,
                                 requestID = screen_.sourceRequestID, activate]() mutable {
        return runCaptureStart(weak, std::move(previous), revision, std::move(sourceID), requestID, activate);
    });
}

Task<void> HostModel::runCaptureStart(std::weak_ptr<HostModel> model, Task<void> previous, std::int64_t revision,
                                      std::optional<std::string> sourceID, std::optional<Uuid> requestID,
                                      bool activate) {
    co_await awaitPrevious(previous);
    // One strong reference, held only between waits (the model may go meanwhile).
    std::shared_ptr<HostModel> self = model.lock();
    if (!self || self->screen_.captureRevision != revision || !self->session_.controller || !self->session_.media) {
        co_return;
    }
    const std::shared_ptr<CaptureEngine> capture = self->capture_;
    const std::shared_ptr<MediaRoute> route = self->mediaRoute_;
    const int frameRate = static_cast<int>(self->screen_.receiverFrameRate);
    const VideoCodec codec = self->screen_.receiverCodec;
    self.reset();

    // The listing, then the start; the first error ends both.
    std::optional<std::string> error;
    std::vector<CaptureSource> sources;
    try {
        sources = co_await capture->listCaptureSources(sourceIconLookup(model));
    } catch (const TaskCancelled&) {
        throw;  // a stop or the session's end took over; its stop task stops the engine
    } catch (const std::exception& listingError) {
        error = listingError.what();
    }
    if (!error) {
        self = model.lock();
        if (!self || self->screen_.captureRevision != revision) co_return;
        // The phone's source list comes first, before the new stream's format.
        self->publish(&HostState::sources, sources);
        if (self->session_.controller) self->session_.controller->sendValue(MessageKind::catalog, sources);
        self.reset();
        std::function<void()> onRestart = [weakRoute = std::weak_ptr<MediaRoute>(route)] {
            if (auto current = weakRoute.lock()) current->reset();
        };
        // (Named before the co_await: GCC 12 destroys such a temporary twice.)
        CaptureRequest request{sourceID, frameRate, codec, requestID, activate, std::move(onRestart)};
        auto ended = co_await capture->start(std::move(request));
        if (ended) error = std::move(ended->text);
    }

    self = model.lock();
    if (!self) co_return;
    if (!error) {
        if (self->screen_.captureRevision == revision) {
            self->publish(&HostState::captureAllowed, true);
        } else {
            // Stopped or ended while starting: the stream just started goes.
            self.reset();
            co_await capture->stop();
            self = model.lock();
            if (!self) co_return;
        }
        self->finishCaptureTransition(revision);
        co_return;
    }

    if (self->screen_.captureRevision == revision) {
        if (sourceID) {
            // A chosen source that cannot be shown: the phone is told, the session stays.
            if (self->session_.controller) {
                self->session_.controller->sendValue(
                    MessageKind::failure, Failure(sourceCouldNotOpen, Failure::Code::sourceUnavailable, requestID));
            }
        } else {
            self->endRemoteSession(screenCapturePrefix + *error, Failure::Code::stopped);
        }
    }
    self->finishCaptureTransition(revision);
}

void HostModel::finishCaptureTransition(std::int64_t revision) {
    if (screen_.captureRevision != revision) return;
    screen_.transitioning = false;
    if (screen_.queuedSource) {
        const auto selection = *std::exchange(screen_.queuedSource, std::nullopt);
        screen_.sourceID = selection.id;
        screen_.sourceRequestID = selection.requestID;
        screen_.deferredStart.reset();  // the selection's start stands for it
        startCapture(true);
        return;
    }
    runDeferredCaptureStart();
}

void HostModel::runDeferredCaptureStart() {
    if (!screen_.deferredStart) return;
    const bool activate = *std::exchange(screen_.deferredStart, std::nullopt);
    startCapture(activate);
}

void HostModel::requestKeyframe() {
    std::optional<Uuid> controllerID;
    if (session_.controller) controllerID = session_.controller->id();
    spawn(main_, [weak = weak_from_this(), settled = captureChainSettled(), controllerID]() mutable {
        return requestKeyframeIfCurrent(weak, std::move(settled), controllerID);
    });
}

Task<void> HostModel::requestKeyframeIfCurrent(std::weak_ptr<HostModel> model,
                                               std::optional<Completion<void>> captureSettled,
                                               std::optional<Uuid> controllerID) {
    if (captureSettled) {
        try {
            co_await *captureSettled;
        } catch (...) {
            // Only the end of the chain's work counts.
        }
    }
    auto self = model.lock();
    if (!self) co_return;
    std::optional<Uuid> current;
    if (self->session_.controller) current = self->session_.controller->id();
    if (current == controllerID) self->capture_->requestKeyframe();
}

Task<void> HostModel::runCaptureStop(std::weak_ptr<HostModel> model, Task<void> previous, std::int64_t revision) {
    // Behind the task that ran before (it was cancelled, and may still wind down).
    co_await awaitPrevious(previous);
    std::shared_ptr<HostModel> self = model.lock();
    if (!self) co_return;
    const std::shared_ptr<CaptureEngine> capture = self->capture_;
    self.reset();
    co_await capture->stop();
    self = model.lock();
    if (!self || self->screen_.captureRevision != revision) co_return;
    self->screen_.transitioning = false;
    self->runDeferredCaptureStart();
}

void HostModel::captureFailed(const std::string& text) {
    main_.post([weak = weak_from_this(), text] {
        if (auto model = weak.lock()) model->endRemoteSession(text, Failure::Code::stopped);
    });
}

}  // namespace orvia
