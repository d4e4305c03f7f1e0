/*
 * Turns a capture request into a running stream that feeds a video encoder, and answers questions
 * about the shared source. A start checks the source, stops the old stream, then sets up the
 * encoder and a new stream; blocking calls go through the work queue. Samples arrive on the
 * capture queue, where the newest picture waits until the encoder has room and a frame credit is
 * granted. One lock guards the selection and generation, another the current stream and its serial
 * number, by which late callbacks of a replaced stream are recognised.
 */
#include "screen/capture/live_capture_engine.hpp"

#include <charconv>
#include <cstdio>
#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "base/log.hpp"
#include "core/orvia_error.hpp"
#include "screen/capture/source_catalog.hpp"

namespace orvia {
namespace {

constexpr const char* windowGoneText = "This window is no longer available.";
constexpr const char* displayGoneText = "This display is no longer available.";
constexpr const char* noDisplayText = "No display is available.";
constexpr std::string_view windowPrefix = "window:";
// The display a window is assigned to when the system lists no display.
constexpr std::uint32_t mainDisplayID = 0;

std::string displaySourceID(std::uint32_t id) { return "display:" + std::to_string(id); }
std::string windowSourceID(std::uint32_t id) { return std::string(windowPrefix) + std::to_string(id); }

// The window number of a "window:<n>" id with n an unsigned 32-bit decimal.
std::optional<std::uint32_t> windowNumber(const std::string& sourceID) {
    if (!sourceID.starts_with(windowPrefix)) return std::nullopt;
    const std::string_view digits = std::string_view(sourceID).substr(windowPrefix.size());
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t number = 0;
    // The digits have been checked, so the remaining error is overflow: "window:4294967296" is out
    // of range and yields nothing.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

// A window without anything to say about the desktop: the engine without a
// geometry source places nothing.
class NoWindowGeometry final : public WindowGeometrySource {
public:
    std::optional<std::vector<WindowListEntry>> windowEntries(std::uint32_t) override { return std::nullopt; }
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override { return std::nullopt; }
    std::optional<std::int32_t> frontmostProcessID() override { return std::nullopt; }
    std::optional<AccessibilityElement> focusedWindow(std::int32_t) override { return std::nullopt; }
    std::optional<ScreenRect> accessibilityFrame(const AccessibilityElement&) override { return std::nullopt; }
};

}  // namespace

// The engine must be owned by a shared pointer, because its callbacks and coroutines use
// weak_from_this and shared_from_this.
std::shared_ptr<LiveCaptureEngine> LiveCaptureEngine::create(Dependencies dependencies) {
    return std::make_shared<LiveCaptureEngine>(PassKey{}, std::move(dependencies));
}

// Members are initialised in the order of their declaration, not of this list. The queues made
// here must therefore be declared before `queue_` and `work_`, `geometrySource_` before
// `geometry_`, and `queue_` before `metricStart_`, since each later one is built from the earlier.
LiveCaptureEngine::LiveCaptureEngine(PassKey, Dependencies dependencies)
    : ownCaptureQueue_(dependencies.captureQueue ? nullptr : std::make_unique<SerialQueue>("dev.orvia.capture")),
      ownWork_(dependencies.work ? nullptr : std::make_unique<SerialQueue>("dev.orvia.capture-control")),
      queue_(dependencies.captureQueue ? *dependencies.captureQueue : *ownCaptureQueue_),
      work_(dependencies.work ? *dependencies.work : *ownWork_),
      system_(std::move(dependencies.system)),
      activation_(std::move(dependencies.activation)),
      geometrySource_(dependencies.geometry ? std::move(dependencies.geometry)
                                            : std::make_shared<NoWindowGeometry>()),
      ownIdentifier_(std::move(dependencies.ownBundleIdentifier)),
      encoder_(std::move(dependencies.compressor)),
      geometry_(*geometrySource_),
      sinks_(std::move(dependencies.sinks)),
      metricStart_(queue_.clocks().now()) {}

CapturePorts LiveCaptureEngine::ports(std::shared_ptr<LiveCaptureEngine> engine) {
    CapturePorts ports;
    // Both ports are the same engine. The selection is copied first, because the move on the next
    // line leaves `engine` null.
    ports.selection = engine;
    ports.engine = std::move(engine);
    return ports;
}

LiveCaptureEngine::~LiveCaptureEngine() {
    // Weak pointers to the engine have expired by now, so a late sample or stop report finds
    // nothing to call. A destructor cannot await, so the stream is stopped directly instead of
    // through `stop()`.
    if (auto stream = takeStream()) stream->stop();
    // Work still queued refers to the engine: let it finish first.
    ownWork_.reset();
    // This comes after the engine's own work queue is gone, so that no configureEncoder call
    // queued there can open a session afterwards.
    encoder_.invalidate();
    ownCaptureQueue_.reset();
}

Task<std::optional<CaptureEnd>> LiveCaptureEngine::start(CaptureRequest request) {
    // Keeps the engine alive while the coroutine is suspended, even if the caller drops its
    // pointer.
    const auto self = shared_from_this();
    try {
        // The order of the handlers matters: CaptureSourceGone is itself a std::exception and
        // would be reported as a plain failure if the general handler came first. Cancellation is
        // passed on, not turned into an end.
        co_return co_await startStream(std::move(request));
    } catch (const TaskCancelled&) {
        throw;
    } catch (const CaptureSourceGone& gone) {
        co_return CaptureEnd::sourceGone(gone.what());
    } catch (const std::exception& error) {
        co_return CaptureEnd::failed(error.what());
    }
}

Task<std::optional<CaptureEnd>> LiveCaptureEngine::startStream(CaptureRequest request) {
    const auto self = shared_from_this();
    const auto& sourceID = request.sourceID;
    // (Lambdas with captures are named before the co_await: GCC 12 destroys
    // a temporary one twice.)
    auto fetch = [system = system_] { return system->shareableContent(); };
    // This one snapshot serves the whole start: the check of the source, the choice of display and
    // the screen's rate.
    const ShareableContent content = co_await runToEnd(work_, std::move(fetch));

    // The source must still be there; a failed check leaves a running stream alone.
    if (sourceID) {
        // A window must still be eligible, not merely exist. Ids are compared as text, so
        // "window:007" does not match window 7.
        bool exists = false;
        if (sourceID->starts_with(windowPrefix)) {
            for (const auto& window : content.windows)
                exists = exists || (capture_rules::isEligibleWindow(window, ownIdentifier_) &&
                                    windowSourceID(window.windowID) == *sourceID);
            if (!exists) co_return CaptureEnd::sourceGone(windowGoneText);
        } else {
            for (const auto& display : content.displays)
                exists = exists || displaySourceID(display.displayID) == *sourceID;
            if (!exists) co_return CaptureEnd::sourceGone(displayGoneText);
        }
    }

    // From here on the old stream is gone, so a later failure leaves nothing being captured.
    co_await stop();

    std::uint32_t generation = 0;
    {
        std::lock_guard held(selectionLock_);
        generation = ++generation_;  // wraps
    }
    // Called with the lock released, so the callback may ask for `generation()` and gets the new
    // number.
    if (request.onRestart) request.onRestart();
    resetCounters();

    // The source: a window when the id names one of all the windows, else a display.
    std::optional<ShareableWindow> window;
    if (sourceID) {
        // A display id gives no number and falls through to the display branch. Eligibility was
        // settled by the check above, so the number alone is enough here.
        if (const auto number = windowNumber(*sourceID)) {
            for (const auto& candidate : content.windows)
                if (candidate.windowID == *number && !window) window = candidate;
        }
    }

    CaptureFilter filter;
    CaptureSelection selection;
    std::string chosenID;
    double pointPixelScale = 1;
    if (window) {
        if (request.activateWindow && window->owningApplication && activation_) {
            // The window that comes back replaces the one from the snapshot, so the display,
            // bounds and process below are taken from it.
            window = co_await activateWindow(system_, activation_, work_, *window,
                                             window->owningApplication->processID);
        }
        // Without any display the filter falls back to `mainDisplayID` and the scale stays 1.
        const ShareableDisplay* display = capture_rules::displayShowing(content, window->frame);
        filter = CaptureFilter{display ? display->displayID : mainDisplayID, window->windowID};
        if (display) pointPixelScale = display->pointPixelScale;
        selection.bounds = window->frame;
        selection.selectedWindowID = window->windowID;
        if (window->owningApplication) selection.selectedPID = window->owningApplication->processID;
        chosenID = *sourceID;
    } else {
        const ShareableDisplay* display = nullptr;
        for (const auto& candidate : content.displays)
            if (!display && sourceID && displaySourceID(candidate.displayID) == *sourceID) display = &candidate;
        // Reached when the request names no source; a named display was already found in this same
        // snapshot.
        if (!display && !content.displays.empty()) display = &content.displays.front();
        if (!display) co_return CaptureEnd::failed(noDisplayText);
        filter = CaptureFilter{display->displayID, std::nullopt};
        pointPixelScale = display->pointPixelScale;
        selection.bounds = display->frame;
        chosenID = displaySourceID(display->displayID);
    }
    {
        // The selection is built aside and stored in one step, so a reader never sees the bounds
        // of one source with the window of another.
        std::lock_guard held(selectionLock_);
        selection_ = selection;
    }

    int screenMaximum = capture_rules::defaultScreenFrameRate;
    for (const auto& display : content.displays) {
        if (display.displayID != filter.displayID) continue;
        screenMaximum = display.maximumFramesPerSecond.value_or(capture_rules::defaultScreenFrameRate);
        break;
    }
    const int rate = capture_rules::frameRate(request.frameRate, screenMaximum);
    targetFrameRate_ = rate;
    // For example, an 800 by 600 window at density 2 gives the smaller of 3.2 and 2, so the
    // picture is 1600 by 1200.
    const auto size = capture_rules::pixelSize(selection.bounds, pointPixelScale);
    const CaptureStreamConfiguration configuration{size.width, size.height, rate, 6, false, false};

    // The encoder is a member of the engine, so a shared pointer in its callbacks would form a
    // cycle and keep the engine alive for good.
    const std::weak_ptr<LiveCaptureEngine> weak = self;
    encoder_.setOnFrameAbandoned([weak] {
        if (auto engine = weak.lock(); engine && engine->sinks_.abandonFrame) engine->sinks_.abandonFrame();
    });
    // Retries the picture that `submitLatestPicture` held back while the encoder was full.
    encoder_.setOnCapacityAvailable([weak] {
        if (auto engine = weak.lock()) engine->scheduleSubmit();
    });
    // Builds one work item per codec, so that the second attempt differs from the first in nothing
    // else. The raw `this` is kept valid by `self`.
    auto configure = [this, size, generation, rate, chosenID, selectionID = request.selectionID](VideoCodec codec) {
        return [this, size, generation, rate, chosenID, selectionID, codec] {
            return configureEncoder(size.width, size.height, generation, rate, codec, chosenID, selectionID);
        };
    };
    auto asked = configure(request.codec);
    std::optional<CaptureEnd> refused = co_await runToEnd(work_, std::move(asked));
    // configureEncoder asks for another configuration only for HEVC, so the H.264 attempt cannot
    // lead to a third.
    if (refused && refused->reason == CaptureEnd::Reason::reconfigure) {
        // An HEVC session that cannot be had gives way to H.264, once.
        auto fallback = configure(VideoCodec::h264);
        refused = co_await runToEnd(work_, std::move(fallback));
    }
    if (refused) co_return CaptureEnd::failed(std::move(refused->text));

    // The serial is drawn before the stream exists, because the callbacks handed to the stream
    // must already carry it.
    std::uint64_t serial = 0;
    {
        std::lock_guard held(streamLock_);
        serial = ++nextSerial_;
    }
    auto make = [system = system_, filter, configuration, output = streamOutput(serial)] {
        return std::shared_ptr<CaptureStream>(system->makeStream(filter, configuration, output));
    };
    std::shared_ptr<CaptureStream> stream = co_await runToEnd(work_, std::move(make));
    {
        // Stored before the stream starts: `handleSample` drops samples of a stream that is not
        // current, so pictures arriving while `start()` is still running would otherwise be lost.
        std::lock_guard held(streamLock_);
        stream_ = CurrentStream{serial, stream};
    }

    // C++ does not allow co_await inside a catch handler, so the exception is kept and rethrown
    // after the clean-up has been awaited.
    std::exception_ptr failure;
    try {
        auto begin = [stream] { stream->start(); };
        co_await runToEnd(work_, std::move(begin));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await stop();
        std::rethrow_exception(failure);
    }
    // The frame clock is set on the capture queue because `tearDown` cancels it there.
    queue_.post([weak] {
        if (auto engine = weak.lock()) engine->startFrameClock();
    });
    co_return std::nullopt;
}

// Runs on the work queue. Only an OrviaError becomes an end here; other exceptions are left to the
// caller.
std::optional<CaptureEnd> LiveCaptureEngine::configureEncoder(int width, int height, std::uint32_t generation,
                                                              int frameRate, VideoCodec codec,
                                                              const std::string& sourceID,
                                                              std::optional<Uuid> selectionID) {
    const std::weak_ptr<LiveCaptureEngine> weak = weak_from_this();
    const auto output = [weak](WireMessage message) {
        if (auto engine = weak.lock(); engine && engine->sinks_.onMessage) engine->sinks_.onMessage(std::move(message));
    };
    try {
        encoder_.configure(width, height, generation, frameRate, codec, sourceID, selectionID, output);
    } catch (const OrviaError& error) {
        // The encoder refuses a session it cannot have with its text.
        const auto reason = codec == VideoCodec::hevc ? CaptureEnd::Reason::reconfigure : CaptureEnd::Reason::failed;
        return CaptureEnd{reason, error.what()};
    }
    return std::nullopt;
}

// Ties the callbacks to one stream by its serial. They hold the engine weakly, since the engine
// owns the stream and the stream may own them.
CaptureStreamOutput LiveCaptureEngine::streamOutput(std::uint64_t serial) {
    const std::weak_ptr<LiveCaptureEngine> weak = weak_from_this();
    CaptureStreamOutput output;
    output.sampleQueue = &queue_;
    output.onSample = [weak, serial](CaptureSample sample) {
        if (auto engine = weak.lock()) engine->handleSample(serial, std::move(sample));
    };
    output.onStop = [weak, serial](const CaptureEnd& end) {
        if (auto engine = weak.lock()) engine->streamDidStop(serial, end);
    };
    return output;
}

Task<void> LiveCaptureEngine::stop() {
    const auto self = shared_from_this();
    // Always through the work queue, even without a stream: whatever a start
    // handed to it (an encoder being opened, a stream being made) has run by
    // then, so the tear-down below is the last word.
    auto end = [stream = takeStream()] {
        if (stream) stream->stop();
    };
    co_await runToEnd(work_, std::move(end));
    // Runs on the capture queue, after the stream has ended, so no sample handler can be using the
    // picture or encoder at the same time.
    co_await runToEnd(queue_, [this] { tearDown(); });
}

Task<std::vector<CaptureSource>> LiveCaptureEngine::listCaptureSources(
    std::function<std::optional<std::string>(const std::string&)> iconLookup) {
    const auto self = shared_from_this();
    // (Lambdas with captures are named before the co_await: GCC 12 destroys
    // a temporary one twice.)
    auto fetch = [system = system_] { return system->shareableContent(); };
    // Only the snapshot is read on the work queue; the catalog, and with it `iconLookup`, follows
    // after the coroutine resumes. The running stream and the selection are not touched.
    const ShareableContent content = co_await runToEnd(work_, std::move(fetch));
    co_return captureCatalog(content, iconLookup, ownIdentifier_);
}

int LiveCaptureEngine::targetFrameRate() const { return targetFrameRate_; }

bool LiveCaptureEngine::usesLowLatencyRateControl() const { return encoder_.usesLowLatencyRateControl(); }

// Empties the slot under the lock but leaves stopping to the caller, so a blocking `stop()` never
// runs with the lock held.
std::shared_ptr<CaptureStream> LiveCaptureEngine::takeStream() {
    std::lock_guard held(streamLock_);
    return std::exchange(stream_, CurrentStream{}).stream;
}

bool LiveCaptureEngine::isCurrentStream(std::uint64_t serial) const {
    std::lock_guard held(streamLock_);
    return stream_.stream && stream_.serial == serial;
}

// The lock is released before `onEnd` runs, so the callback may use the engine. The ended stream
// stays current until a stop takes it.
void LiveCaptureEngine::streamDidStop(std::uint64_t serial, const CaptureEnd& end) {
    // The owner decides what follows; a replaced stream's report is stale.
    if (isCurrentStream(serial) && sinks_.onEnd) sinks_.onEnd(end);
}

void LiveCaptureEngine::handleSample(std::uint64_t serial, CaptureSample sample) {
    if (!isCurrentStream(serial) || !sample.status) return;
    switch (*sample.status) {
        case static_cast<int>(CaptureFrameStatus::idle):
            return;  // nothing changed: the held picture stays
        case static_cast<int>(CaptureFrameStatus::complete):
            // A complete sample without a picture leaves the held one in place.
            if (!sample.picture) return;
            latestPicture_ = std::move(sample.picture);
            pictureChanged_ = true;
            ++capturedFrames_;
            submitLatestPicture();
            return;
        default:
            // Blank, suspended, started, stopped and unknown states drop the picture, so a later
            // keyframe request cannot send outdated content.
            latestPicture_.reset();
            return;
    }
}

// Runs on the capture queue after a new picture, a scheduled retry or a keyframe request. Whenever
// it returns early the changed mark stays set, so the next call tries again.
void LiveCaptureEngine::submitLatestPicture() {
    if (!pictureChanged_ || !latestPicture_) return;
    // While a picture is being compressed the newest one waits here, where a
    // newer picture replaces it, rather than queueing behind it in the encoder.
    if (encoder_.framesInFlight() >= MovieEncoder::maximumFramesInFlight) return;
    // Asked for only once the encoder has room, so that no credit is taken for a picture that
    // could not be sent. Without this sink there is no credit limit.
    if (sinks_.reserveFrame && !sinks_.reserveFrame()) {
        ++creditWaits_;  // and for a credit
        return;
    }
    pictureChanged_ = false;
    ++submittedFrames_;
    const std::int64_t bitrate = sinks_.targetBitrate ? sinks_.targetBitrate() : defaultBitrate;
    if (encoder_.hasSession() && bitrate != encoder_.currentBitrate()) encoder_.setAverageBitrate(bitrate);
    // The picture is kept after encoding, so `requestKeyframe` can send it again while the screen
    // is still.
    encoder_.encode(*latestPicture_, queue_.clocks().uptime());
}

void LiveCaptureEngine::scheduleSubmit() {
    queue_.post([weak = weak_from_this()] {
        if (auto engine = weak.lock()) engine->submitLatestPicture();
    });
}

void LiveCaptureEngine::requestKeyframe() {
    queue_.post([weak = weak_from_this()] {
        auto engine = weak.lock();
        if (!engine) return;
        engine->encoder_.requestKeyframe();
        // Marks the held picture as changed even if it was already sent. Otherwise an idle screen,
        // which delivers no new pictures, would give the encoder nothing to make a keyframe from.
        engine->pictureChanged_ = engine->latestPicture_.has_value();
        engine->submitLatestPicture();
    });
}

// Must run on the capture queue, which also runs the sample handler and the frame clock.
void LiveCaptureEngine::tearDown() {
    if (frameClock_) queue_.cancel(*frameClock_);
    // An empty handle also tells a clock callback that still gets to run to return without setting
    // the next one.
    frameClock_.reset();
    latestPicture_.reset();
    encoder_.invalidate();
    pictureChanged_ = false;
}

void LiveCaptureEngine::resetCounters() {
    metricStart_ = queue_.clocks().now();
    capturedFrames_ = 0;
    submittedFrames_ = 0;
    creditWaits_ = 0;
}

// Each run sets the next, so the clock repeats until `tearDown` clears the handle or the engine is
// gone.
void LiveCaptureEngine::startFrameClock() {
    frameClock_ = queue_.postAfter(diagnosticsInterval, ClockKind::uptime, [weak = weak_from_this()] {
        auto engine = weak.lock();
        if (!engine || !engine->frameClock_) return;
        engine->reportDiagnostics();
        engine->startFrameClock();
    });
}

void LiveCaptureEngine::reportDiagnostics() {
    if (!diagnostics::enabled()) return;
    const double elapsed = queue_.clocks().now().secondsSince(metricStart_);
    // A tick that comes too early leaves the counters running, so the next report covers the
    // longer span. With 300 pictures captured in 10 seconds the rate is 30.0.
    if (elapsed < diagnosticsInterval) return;
    char line[160];
    std::snprintf(line, sizeof line, "Orvia capture: %.1f captured FPS, %.1f submitted FPS, %d credit-blocked ticks",
                  static_cast<double>(capturedFrames_) / elapsed, static_cast<double>(submittedFrames_) / elapsed,
                  static_cast<int>(creditWaits_));
    diagnostics::print(line);
    resetCounters();
}

std::uint32_t LiveCaptureEngine::generation() const {
    std::lock_guard held(selectionLock_);
    return generation_;
}

std::optional<std::int32_t> LiveCaptureEngine::selectedPID() const {
    std::lock_guard held(selectionLock_);
    return selection_.selectedPID;
}

// Returns a copy, so the geometry calls below work without holding the lock, and a start running
// meanwhile cannot change the selection under them.
CaptureSelection LiveCaptureEngine::selection() const {
    std::lock_guard held(selectionLock_);
    return selection_;
}

void LiveCaptureEngine::clearInputDragWindow() { geometry_.clearInputDragWindow(); }

std::optional<ScreenRect> LiveCaptureEngine::selectedWindowBounds() {
    return geometry_.selectedWindowBounds(selection());
}

std::optional<ScreenRect> LiveCaptureEngine::inputGeometry(const InputCommand& command, bool continuingDrag) {
    return geometry_.inputGeometry(selection(), command, continuingDrag);
}

}  // namespace orvia
