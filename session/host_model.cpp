// Construction of the host model: its state, the services it owns, the
// identity and listeners, the capture wiring, its two timers and the system
// observers, in that order.
#include "session/host_model.hpp"

#include <exception>

#include "screen/route/media_route_diagnostics.hpp"

namespace orvia {

std::shared_ptr<HostModel> HostModel::create(HostEnvironment environment, HostOptions options) {
    auto model = std::make_shared<HostModel>(PassKey{}, std::move(environment), std::move(options));
    model->start();
    return model;
}

HostModel::HostModel(PassKey, HostEnvironment environment, HostOptions options)
    : main_(*environment.main),
      clocks_(environment.main->clocks()),
      environment_(std::move(environment)),
      controlPort_(options.controlPort),
      videoPort_(options.videoPort),
      allowsCapture_(options.allowsSideEffects),
      revealReceivedFiles_(options.revealReceivedFiles) {
    auto& services = environment_.services;

    // Published state first; nobody follows it yet.
    state_.status = startingText;
    state_.captureAllowed = environment_.permissions->screenRecordingGranted();
    state_.controlAllowed = environment_.permissions->accessibilityGranted();

    // The remaining fields in their order, with the services they create.
    policy_ = std::make_shared<TrustPolicy>(clocks_);
    files_.fileActivity = now();
    MediaRoute::DiagnosticOutput diagnosticOutput;
    if (environment_.diagnostics) {
        diagnosticOutput = [](const std::string& line) { mediaDiagnostics::printLine(line); };
    }
    mediaRoute_ = std::make_shared<MediaRoute>(clocks_, std::move(diagnosticOutput));
    remoteInput_.inputWindow = now();
    input_ = services.inputService();
    if (services.cursorSource) cursor_ = services.cursorSource();
    audio_ = std::make_shared<ComputerAudio>(main_, services.audio(), options.allowsSideEffects);
    controls_.utilityEpoch = Uuid::random();

    fileOffers_ = services.fileOffers(options.allowsSideEffects);
    utilities_ = services.utilities(options.allowsSideEffects, fileOffers_);

    // The microphone device: the virtual microphone whenever side effects are
    // allowed; otherwise the device handed in, or a disabled one.
    std::shared_ptr<MicrophoneDevice> device;
    if (options.allowsSideEffects) {
        phoneMicrophone_.diagnosticMicrophone = false;
        device = services.systemMicrophoneDevice();
    } else {
        phoneMicrophone_.diagnosticMicrophone = options.device != nullptr;
        device = options.device ? options.device : std::make_shared<DisabledMicrophoneDevice>();
    }
    microphone_ = services.microphone(std::move(device));
    if (services.microphoneInstaller) microphoneInstaller_ = services.microphoneInstaller();

    if (options.allowsSideEffects) {
        try {
            utilities_.phoneAudioRoute->restorePhoneAudioRoute();
        } catch (const std::exception& error) {
            log_.error(std::string("Could not restore the Mac output: ") + error.what());
        }
        // The input that the phone's microphone replaced in a run that was
        // killed while it was on.
        microphone_->restoreReplacedInput();
    }

    const auto directory = options.directory ? *options.directory : environment_.downloadsDirectory();
    incomingFiles_ = services.incomingFiles(directory);
    if (services.fileRevealer) fileRevealer_ = services.fileRevealer();

    vault_.emplace(environment_.keychain, options.service);
}

HostModel::~HostModel() {
    if (clock_) main_.cancel(*clock_);
    if (cursorClock_) main_.cancel(*cursorClock_);
    if (listener_) listener_->cancel();
    if (videoListener_) videoListener_->cancel();
}

void HostModel::start() {
    ORVIA_ASSERT_ON(main_);
    const std::weak_ptr<HostModel> weak = weak_from_this();
    Executor* main = &main_;

    wireCapture();
    // Callbacks between the services, each holding the model weakly.
    utilities_.controls->setOnStatusChange([weak](const UtilityStatus& status) {
        if (auto model = weak.lock()) model->handleUtilityStatusChange(status);
    });
    microphone_->setOnFailure([weak, main](const Uuid& stream, const std::string& text) {
        main->post([weak, stream, text] {
            if (auto model = weak.lock()) model->handleMicrophoneFailure(stream, text);
        });
    });
    loadMicrophoneSettings();
    utilities_.phoneAudioRoute->setOnPhoneRouteFailure([weak](const std::string& message) {
        (void)message;
        if (auto model = weak.lock()) model->audio_->stop(ComputerAudio::MacOutput::putBack);
    });
    audio_->setLinks({
        .silenceOutput =
            [weak] {
                if (auto model = weak.lock()) model->utilities_.phoneAudioRoute->startPhoneAudioRoute();
            },
        .putBackOutput =
            [weak] {
                if (auto model = weak.lock()) model->utilities_.phoneAudioRoute->endPhoneAudioRoute();
            },
        .sessionEpoch = [weak]() -> std::optional<Uuid> {
            if (auto model = weak.lock()) return model->controls_.utilityEpoch;
            return std::nullopt;
        },
    });
    utilities_.controls->setOnAudioAdjustment([weak](const UtilityStatus& status) {
        if (auto model = weak.lock()) model->forwardAudioAdjustment(status);
    });

    // Identity and listeners: the first error stops the chain and becomes the
    // status; what was done before it stays.
    try {
        auto peers = vault_->peers();
        publish(&HostState::peers, peers);
        policy_->update(peers, distantPast);
        identity_ = std::make_shared<const LocalIdentity>(*vault_, clocks_);
        startListening(*identity_);
        publishStatus(readyText);
    } catch (const std::exception& error) {
        publishStatus(error.what());
    }

    startTimers();
    observeSystem();
}

void HostModel::wireCapture() {
    const auto route = mediaRoute_;
    CaptureSinks sinks;
    sinks.onMessage = [route](WireMessage message) { route->send(std::move(message)); };
    sinks.reserveFrame = [route] { return route->reserveFrame(); };
    sinks.abandonFrame = [route] { route->releaseFrame(); };
    sinks.targetBitrate = [route] { return route->currentBitrate(); };
    sinks.onEnd = [weak = weak_from_this()](const CaptureEnd& end) {
        if (auto model = weak.lock()) model->captureFailed(end.text);
    };
    auto capture = environment_.services.captureEngine(std::move(sinks));
    capture_ = std::move(capture.engine);
    captureSelection_ = std::move(capture.selection);
    route->setOnCapacity([capture = std::weak_ptr<CaptureEngine>(capture_)] {
        if (auto engine = capture.lock()) engine->scheduleSubmit();
    });
}

void HostModel::startTimers() {
    armCursorClock();
    armHealthClock();
}

void HostModel::armCursorClock() {
    cursorClock_ = main_.postAfter(cursorInterval, ClockKind::uptime, [weak = weak_from_this()] {
        if (auto model = weak.lock()) {
            model->armCursorClock();
            model->updateCursor();
        }
    });
}

void HostModel::armHealthClock() {
    clock_ = main_.postAfter(healthInterval, ClockKind::uptime, [weak = weak_from_this()] {
        if (auto model = weak.lock()) {
            model->armHealthClock();
            model->healthTick();
        }
    });
}

void HostModel::observeSystem() {
    const std::weak_ptr<HostModel> weak = weak_from_this();
    Executor* main = &main_;
    // Each event starts the handler at the main executor's next turn, if the
    // model still exists.
    auto later = [weak, main](void (HostModel::*handler)()) {
        return [weak, main, handler] {
            main->post([weak, handler] {
                if (auto model = weak.lock()) (model.get()->*handler)();
            });
        };
    };
    input_->setOnApplicationActivated(later(&HostModel::updateInputFocusGate));
    SystemEvents events;
    events.willSleep = later(&HostModel::handleWillSleep);
    events.sessionResignedActive = later(&HostModel::handleSessionUnavailable);
    events.screensDidSleep = later(&HostModel::handleSessionUnavailable);
    events.screenLocked = later(&HostModel::handleScreenLocked);
    environment_.systemObserver->start(std::move(events));
}

void HostModel::publishStatus(const std::string& text) { publish(&HostState::status, text); }

Date HostModel::now() const { return clocks_.now(); }

std::optional<std::string> HostModel::controllerPin() const {
    if (!session_.controller) return std::nullopt;
    return session_.controller->peerPin();
}

}  // namespace orvia
