#include "session/topics/screen_session.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "core/orvia_error.hpp"
#include "core/records/failure.hpp"
#include "core/wire/message_kind.hpp"

namespace orvia {

namespace {

constexpr const char* sourceNoLongerAvailable = "This source is no longer available.";
constexpr const char* sourceCouldNotOpen = "This source couldn’t be opened.";
constexpr const char* screenCapturePrefix = "Screen capture: ";

// Waits for the task before in the chain; however it ended, it has ended.
Task<void> awaitPreviousCapture(Task<void>& previous) {
    if (!previous.valid()) co_return;
    try {
        co_await previous;
    } catch (...) {
        // The next step goes on.
    }
}

// Waits for the capture chain's work that ran when it was created, then lets
// the waiters know. It takes that work's place in the chain, so the next
// capture step still waits for it.
Task<void> relayCapture(Task<void> previous, CompletionResolver<void> settled) {
    try {
        co_await previous;
    } catch (...) {
        // Whatever ended that work, it has ended.
    }
    settled.resolve();
}

}  // namespace

ScreenSession::ScreenSession(Executor& main, CapturePorts capture, std::unique_ptr<CursorSource> cursor,
                             std::shared_ptr<MediaRoute> route, bool allowsCapture, bool diagnostics)
    : main_(main),
      clocks_(main.clocks()),
      capture_(std::move(capture.engine)),
      selection_(std::move(capture.selection)),
      cursor_(std::move(cursor)),
      route_(std::move(route)),
      allowsCapture_(allowsCapture),
      diagnostics_(diagnostics) {}

ScreenSession::~ScreenSession() {
    if (cursorClock_) main_.cancel(*cursorClock_);
}

void ScreenSession::setReceiver(std::int64_t frameRate, VideoCodec codec) {
    receiverFrameRate_ = frameRate;
    receiverCodec_ = codec;
}

void ScreenSession::startStreaming() {
    startCursorClock();
    streamingActivity_ = StreamingActivity{};
    startCapture(false);
}

void ScreenSession::forgetCursor() {
    lastPointerRevision_ = 0;
    cursorPixels_.reset();
    sentCursorImage_.reset();
}

void ScreenSession::resumeStreaming(bool captureRunning) {
    startCursorClock();
    if (!streamingActivity_) streamingActivity_ = StreamingActivity{};
    if (captureRunning) {
        requestKeyframe();
    } else {
        startCapture(false);
    }
}

std::optional<Completion<void>> ScreenSession::stopStreaming() {
    dropSourceRequest();
    streamingActivity_.reset();
    sourceID_.reset();
    stopCaptureBehindChain();
    return captureChainSettled();
}

void ScreenSession::select(const SourceSelection& selection, const std::shared_ptr<Channel>& channel) {
    const auto& sources = links_.publish.state().sources;
    const bool known = std::any_of(sources.begin(), sources.end(),
                                   [&](const CaptureSource& source) { return source.id == selection.id; });
    if (!known) {
        channel->sendValue(MessageKind::failure, Failure(sourceNoLongerAvailable, Failure::Code::sourceUnavailable,
                                                         selection.requestID));
        return;
    }
    if (transitioning_) {
        queuedSource_ = selection;
        return;
    }
    sourceID_ = selection.id;
    sourceRequestID_ = selection.requestID;
    startCapture(true);
}

void ScreenSession::notePointerRevision(std::uint64_t revision) {
    lastPointerRevision_ = std::max(lastPointerRevision_, revision);
}

void ScreenSession::dropSourceRequest() {
    queuedSource_.reset();
    deferredStart_.reset();
    sourceRequestID_.reset();
}

void ScreenSession::endSession(const SessionEnd& end) {
    switch (end.stage) {
        case SessionEndStage::stopWork:
            dropSourceRequest();
            break;
        case SessionEndStage::recoveryEnded:
            streamingActivity_.reset();
            break;
        case SessionEndStage::phoneTold:
            sourceID_.reset();
            forgetCursor();
            // The next session chooses only from a list it has been sent.
            links_.publish(&HostState::sources, std::vector<CaptureSource>{});
            break;
        case SessionEndStage::statusShown:
            stopCaptureBehindChain();
            break;
    }
}

// --- the capture chain

void ScreenSession::startCapture(bool activate) {
    if (!allowsCapture_ || !hasMedia() || !controller()) return;
    if (transitioning_) {
        // Runs when the transition ends, so that a start behind a stop that
        // is still finishing is not lost.
        deferredStart_ = activate;
        return;
    }
    deferredStart_.reset();
    transitioning_ = true;
    if (links_.releaseInput) links_.releaseInput();
    captureRevision_ += 1;
    captureTask_ = spawn(main_, [weak = weak_from_this(), previous = std::move(captureTask_),
                                 revision = captureRevision_, sourceID = sourceID_, requestID = sourceRequestID_,
                                 activate]() mutable {
        return runCaptureStart(weak, std::move(previous), revision, std::move(sourceID), requestID, activate);
    });
}

Task<void> ScreenSession::runCaptureStart(std::weak_ptr<ScreenSession> topic, Task<void> previous,
                                          std::int64_t revision, std::optional<std::string> sourceID,
                                          std::optional<Uuid> requestID, bool activate) {
    co_await awaitPreviousCapture(previous);
    // One strong reference, held only between waits (the topic may go meanwhile).
    std::shared_ptr<ScreenSession> self = topic.lock();
    if (!self || self->captureRevision_ != revision || !self->controller() || !self->hasMedia()) co_return;
    // The engine and the route are held weakly across the waits: a session
    // released meanwhile releases them too, whatever the engine still waits
    // for (its own tasks keep what they need).
    const std::weak_ptr<CaptureEngine> engine = self->capture_;
    const std::weak_ptr<MediaRoute> route = self->route_;
    const int frameRate = static_cast<int>(self->receiverFrameRate_);
    const VideoCodec codec = self->receiverCodec_;
    self.reset();

    // The listing, then the start; the first error ends both.
    std::optional<std::string> error;
    std::vector<CaptureSource> sources;
    try {
        Task<std::vector<CaptureSource>> listing;
        if (auto capture = engine.lock()) listing = capture->listCaptureSources(sourceIconLookup(topic));
        if (!listing.valid()) co_return;
        sources = co_await std::move(listing);
    } catch (const TaskCancelled&) {
        throw;  // a stop or the session's end took over; its stop task stops the engine
    } catch (const std::exception& listingError) {
        error = listingError.what();
    }
    if (!error) {
        self = topic.lock();
        if (!self || self->captureRevision_ != revision) co_return;
        // The phone's source list comes first, before the new stream's format.
        self->links_.publish(&HostState::sources, sources);
        if (auto controller = self->controller()) controller->sendValue(MessageKind::catalog, sources);
        self.reset();
        std::function<void()> onRestart = [route] {
            if (auto current = route.lock()) current->reset();
        };
        // (Named before the co_await: GCC 12 destroys such a temporary twice.)
        CaptureRequest request{sourceID, frameRate, codec, requestID, activate, std::move(onRestart)};
        try {
            Task<std::optional<CaptureEnd>> starting;
            if (auto capture = engine.lock()) starting = capture->start(std::move(request));
            if (!starting.valid()) co_return;
            auto ended = co_await std::move(starting);
            if (ended) error = std::move(ended->text);
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception& startError) {
            // The engine went while it started (the session went with it).
            error = startError.what();
        }
    }

    self = topic.lock();
    if (!self) co_return;
    if (!error) {
        if (self->captureRevision_ == revision) {
            self->links_.publish(&HostState::captureAllowed, true);
        } else {
            // Stopped or ended while starting: the stream just started goes.
            self.reset();
            if (auto capture = engine.lock()) co_await capture->stop();
            self = topic.lock();
            if (!self) co_return;
        }
        self->finishCaptureTransition(revision);
        co_return;
    }

    if (self->captureRevision_ == revision) {
        if (sourceID) {
            // A chosen source that cannot be shown: the phone is told, the session stays.
            if (auto controller = self->controller()) {
                controller->sendValue(MessageKind::failure,
                                      Failure(sourceCouldNotOpen, Failure::Code::sourceUnavailable, requestID));
            }
        } else if (self->links_.endSession) {
            self->links_.endSession(screenCapturePrefix + *error);
        }
    }
    self->finishCaptureTransition(revision);
}

void ScreenSession::finishCaptureTransition(std::int64_t revision) {
    if (captureRevision_ != revision) return;
    transitioning_ = false;
    if (queuedSource_) {
        const auto selection = *std::exchange(queuedSource_, std::nullopt);
        sourceID_ = selection.id;
        sourceRequestID_ = selection.requestID;
        deferredStart_.reset();  // the selection's start stands for it
        startCapture(true);
        return;
    }
    runDeferredCaptureStart();
}

void ScreenSession::runDeferredCaptureStart() {
    if (!deferredStart_) return;
    const bool activate = *std::exchange(deferredStart_, std::nullopt);
    startCapture(activate);
}

void ScreenSession::stopCaptureBehindChain() {
    transitioning_ = true;
    captureRevision_ += 1;
    if (captureTask_.valid()) captureTask_.cancel();
    captureTask_ = spawn(main_, [weak = weak_from_this(), previous = std::move(captureTask_),
                                 revision = captureRevision_]() mutable {
        return runCaptureStop(weak, std::move(previous), revision);
    });
}

Task<void> ScreenSession::runCaptureStop(std::weak_ptr<ScreenSession> topic, Task<void> previous,
                                         std::int64_t revision) {
    // Behind the task that ran before (it was cancelled, and may still wind down).
    co_await awaitPreviousCapture(previous);
    std::shared_ptr<ScreenSession> self = topic.lock();
    if (!self) co_return;
    const std::shared_ptr<CaptureEngine> capture = self->capture_;
    self.reset();
    co_await capture->stop();
    self = topic.lock();
    if (!self || self->captureRevision_ != revision) co_return;
    self->transitioning_ = false;
    self->runDeferredCaptureStart();
}

std::optional<Completion<void>> ScreenSession::captureChainSettled() {
    if (!captureTask_.valid() || captureTask_.done()) return std::nullopt;
    Completion<void> settled;
    // Runs at once on this (the main) executor, up to its wait.
    captureTask_ = relayCapture(std::move(captureTask_), settled.resolver());
    return settled;
}

void ScreenSession::requestKeyframe() {
    std::optional<Uuid> controllerID;
    if (auto current = controller()) controllerID = current->id();
    spawn(main_, [weak = weak_from_this(), settled = captureChainSettled(), controllerID]() mutable {
        return requestKeyframeIfCurrent(weak, std::move(settled), controllerID);
    });
}

Task<void> ScreenSession::requestKeyframeIfCurrent(std::weak_ptr<ScreenSession> topic,
                                                   std::optional<Completion<void>> captureSettled,
                                                   std::optional<Uuid> controllerID) {
    if (captureSettled) {
        try {
            co_await *captureSettled;
        } catch (...) {
            // Only the end of the chain's work counts.
        }
    }
    auto self = topic.lock();
    if (!self) co_return;
    std::optional<Uuid> current;
    if (auto controller = self->controller()) current = controller->id();
    if (current == controllerID) self->capture_->requestKeyframe();
}

void ScreenSession::captureEnded(const std::string& text) {
    main_.post([weak = weak_from_this(), text] {
        auto self = weak.lock();
        if (self && self->links_.endSession) self->links_.endSession(text);
    });
}

// --- the catalogue of capture sources

void ScreenSession::refreshSources() {
    // One refresh at a time, and at most one a second.
    if (catalogTask_.valid() && !catalogTask_.done()) return;
    if (!(clocks_.uptime() - lastCatalogRefresh_ > catalogRefreshInterval)) return;
    lastCatalogRefresh_ = clocks_.uptime();
    std::optional<Uuid> controllerID;
    if (auto current = controller()) controllerID = current->id();
    catalogTask_ = spawn(main_, [weak = weak_from_this(), controllerID] { return sendCaptureCatalog(weak, controllerID); });
}

Task<void> ScreenSession::sendCaptureCatalog(std::weak_ptr<ScreenSession> topic, std::optional<Uuid> controllerID) {
    // The engine is not held across the wait: a session released meanwhile
    // releases it.
    Task<std::vector<CaptureSource>> listing;
    if (auto self = topic.lock(); self && self->capture_) {
        listing = self->capture_->listCaptureSources(sourceIconLookup(topic));
    }
    if (!listing.valid()) co_return;
    std::vector<CaptureSource> sources;
    try {
        sources = co_await std::move(listing);
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        // Nothing is sent; the phone may ask again.
        if (auto self = topic.lock()) self->log_.info(std::string("Capture sources unavailable: ") + error.what());
        co_return;
    }
    auto self = topic.lock();
    if (!self) co_return;
    auto controller = self->controller();
    std::optional<Uuid> current;
    if (controller) current = controller->id();
    if (current != controllerID) co_return;  // another phone now: not its list
    self->links_.publish(&HostState::sources, sources);
    if (controller) controller->sendValue(MessageKind::catalog, sources);
}

std::function<std::optional<std::string>(const std::string&)> ScreenSession::sourceIconLookup(
    std::weak_ptr<ScreenSession> topic) {
    return [topic](const std::string& bundleURL) -> std::optional<std::string> {
        auto self = topic.lock();
        if (!self || !self->links_.sourceIconID) return std::nullopt;
        return self->links_.sourceIconID(bundleURL);
    };
}

// --- the cursor clock: sixty times a second the pointer's place in the
// shared picture goes to the controller as `cursor`, preceded by the
// pointer's picture as `cursorImage` whenever that changed.

void ScreenSession::startCursorClock() {
    if (!cursorClock_) armCursorClock();
}

void ScreenSession::armCursorClock() {
    cursorClock_ = main_.postAfter(cursorInterval, ClockKind::uptime, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->cursorClock_.reset();
            if (!self->hasMedia()) return;
            self->armCursorClock();
            self->updateCursor();
        }
    });
}

void ScreenSession::updateCursor() {
    auto controller = this->controller();
    if (!cursor_ || !controller || !hasMedia() || transitioning_) return;
    const auto rect = selection_->selectedWindowBounds();
    if (!rect || !(rect->width > 0) || !(rect->height > 0)) return;
    const auto location = cursor_->pointerLocation();
    if (!location) return;
    const auto generation = selection_->generation();

    if (auto picture = cursor_->currentPicture()) {
        // The pixels kept with the sent image carry its size and hot spot.
        const auto& sent = sentCursorImage_;
        const bool changed = !sent || sent->generation != generation || cursorPixels_ != picture;
        if (changed) sendCursorImage(std::move(*picture), generation);
    }

    CursorState state;
    state.generation = generation;
    state.x = (location->x - rect->minX()) / rect->width;
    state.y = (location->y - rect->minY()) / rect->height;
    state.visible = rect->contains(location->x, location->y);
    state.acknowledgedRevision = lastPointerRevision_;
    controller->sendValue(MessageKind::cursor, state);
}

// A picture that cannot be encoded or is not a valid cursor is skipped: the
// next tick tries again.
void ScreenSession::sendCursorImage(CursorPicture picture, std::uint32_t generation) {
    auto png = cursor_->png(picture);
    if (!png) return;
    SystemCursorImage image;
    image.generation = generation;
    image.png = std::move(*png);
    image.width = picture.width;
    image.height = picture.height;
    image.hotspotX = picture.hotspotX;
    image.hotspotY = picture.hotspotY;
    try {
        image.validate();
    } catch (const OrviaError&) {
        return;
    }
    controller()->sendValue(MessageKind::cursorImage, image);
    if (diagnostics_) {
        diagnostics::print("Orvia cursor: actual system image, " + std::to_string(picture.width) + "x" +
                           std::to_string(picture.height) + ", " + std::to_string(image.png.size()) +
                           " PNG bytes, generation " + std::to_string(generation));
    }
    cursorPixels_ = std::move(picture);
    sentCursorImage_ = std::move(image);
}

}  // namespace orvia
