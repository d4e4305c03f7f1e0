// Construction of the host model: its state, the services it owns, the
// identity and listeners, the capture wiring, its two timers and the system
// observers, in that order.
#include "session/host_model.hpp"

#include <algorithm>
#include <exception>

#include "screen/route/media_route_diagnostics.hpp"

namespace orvia {

// Construction takes two steps because `weak_from_this` gives an empty pointer until a
// `shared_ptr` owns the model. `start` hands such weak pointers to nearly all callbacks, so it
// can't be called from the constructor.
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
      allowsCapture_(options.allowsSideEffects) {
    // Refers to the member, since the argument of the same name has been moved from by now.
    // `options` was not moved and is still read below.
    auto& services = environment_.services;

    // Published state first; nobody follows it yet.
    state_.status = startingText;
    // Both permissions are read once here, as the starting values of the state.
    state_.captureAllowed = environment_.permissions->screenRecordingGranted();
    state_.controlAllowed = environment_.permissions->accessibilityGranted();

    // The remaining fields in their order, with the services they create.
    policy_ = std::make_shared<TrustPolicy>(clocks_);
    // Stays an empty function unless diagnostics are on.
    MediaRoute::DiagnosticOutput diagnosticOutput;
    if (environment_.diagnostics) {
        diagnosticOutput = [](const std::string& line) { mediaDiagnostics::printLine(line); };
    }
    mediaRoute_ = std::make_shared<MediaRoute>(clocks_, std::move(diagnosticOutput));
    remoteInput_ = std::make_unique<RemoteInput>(clocks_, services.inputService());
    pairing_ = std::make_unique<Pairing>(clocks_);
    audio_ = std::make_shared<ComputerAudio>(main_, services.audio(), options.allowsSideEffects);
    controls_ = std::make_shared<Controls>(main_, clocks_);

    // The offers come first because the Controls services are given the same object.
    fileOffers_ = services.fileOffers(options.allowsSideEffects);
    utilities_ = services.utilities(options.allowsSideEffects, fileOffers_);

    // The microphone device: the virtual microphone whenever side effects are
    // allowed; otherwise the device handed in, or a disabled one.
    std::shared_ptr<MicrophoneDevice> device;
    bool diagnosticMicrophone = false;
    if (options.allowsSideEffects) {
        device = services.systemMicrophoneDevice();
    } else {
        diagnosticMicrophone = options.device != nullptr;
        device = options.device ? options.device : std::make_shared<DisabledMicrophoneDevice>();
    }
    phoneMicrophone_ = std::make_shared<PhoneMicrophone>(main_, clocks_, services.microphone(std::move(device)),
                                                         diagnosticMicrophone);
    // Without a factory the installer stays null.
    if (services.microphoneInstaller) microphoneInstaller_ = services.microphoneInstaller();

    if (options.allowsSideEffects) {
        // A route that can't be restored is only logged, so it doesn't keep the host from
        // starting.
        try {
            utilities_.phoneAudioRoute->restorePhoneAudioRoute();
        } catch (const std::exception& error) {
            log_.error(std::string("Could not restore the Mac output: ") + error.what());
        }
        // The input that the phone's microphone replaced in a run that was
        // killed while it was on.
        phoneMicrophone_->microphone().restoreReplacedInput();
    }

    // The Downloads folder is asked for only when no directory was given.
    const auto directory = options.directory ? *options.directory : environment_.downloadsDirectory();
    files_ = std::make_shared<FileChannel>(main_, clocks_, services.incomingFiles(directory),
                                           services.fileRevealer ? services.fileRevealer() : nullptr,
                                           options.revealReceivedFiles);

    // Only built here. The stored peers are first read in `start`, where an error can become the
    // status.
    vault_.emplace(environment_.keychain, options.service);
}

// The clock and the listeners may be absent, for instance when the start failed before the
// listeners were made. A health tick that still runs finds the model gone and does nothing.
HostModel::~HostModel() {
    if (clock_) main_.cancel(*clock_);
    if (listener_) listener_->cancel();
    if (videoListener_) videoListener_->cancel();
}

// Runs once, on the main executor, after a `shared_ptr` owns the model. It ties the services
// together first and opens the listeners only then, so that a connection finds all links set.
void HostModel::start() {
    ORVIA_ASSERT_ON(main_);
    // The model owns the services that keep these callbacks. A strong pointer in them would form a
    // cycle, and the model would never be destroyed.
    const std::weak_ptr<HostModel> weak = weak_from_this();
    Executor* main = &main_;

    // Must come first: it creates `screen_`, which the links below use, some of them at once.
    wireCapture();
    // Callbacks between the services, each holding the model weakly.
    utilities_.controls->setOnStatusChange([weak](const UtilityStatus& status) {
        if (auto model = weak.lock()) model->handleUtilityStatusChange(status);
    });
    // The approval link adds the channel's ID to `approved_`, the same set that the file channel's
    // link fills further down.
    phoneMicrophone_->setLinks({
        .publish = statePublisher(),
        .enabled =
            [weak] {
                auto model = weak.lock();
                return model && model->allowsCapture_ && model->utilities_.microphone->isPhoneMicrophoneEnabled();
            },
        .approve =
            [weak](const Channel& channel) {
                if (auto model = weak.lock()) model->approved_.insert(channel.id());
            },
    });
    // The failure is carried to the main executor before the model is touched. The stream's ID
    // goes along so that the handler can tell which stream failed; the text is dropped.
    phoneMicrophone_->microphone().setOnFailure([weak, main](const Uuid& stream, const std::string&) {
        main->post([weak, stream] {
            if (auto model = weak.lock()) model->phoneMicrophone_->failed(stream);
        });
    });
    loadMicrophoneSettings();
    // When the phone route fails, the computer audio stops as a whole and is told to put the Mac
    // output back.
    utilities_.phoneAudioRoute->setOnPhoneRouteFailure([weak](const std::string& message) {
        (void)message;
        if (auto model = weak.lock()) model->audio_->stop(ComputerAudio::MacOutput::putBack);
    });
    // Audio and output route know each other only through these links. Once the model is gone,
    // silencing ends without doing anything and the epoch is absent.
    audio_->setLinks({
        .silenceOutput = [weak]() -> Task<void> {
            // The route stays while the silencing runs.
            std::shared_ptr<PhoneAudioRoute> route;
            if (auto model = weak.lock()) route = model->utilities_.phoneAudioRoute;
            if (route) co_await route->startPhoneAudioRoute();
        },
        .putBackOutput =
            [weak] {
                if (auto model = weak.lock()) model->utilities_.phoneAudioRoute->endPhoneAudioRoute();
            },
        .sessionEpoch = [weak]() -> std::optional<Uuid> {
            if (auto model = weak.lock()) return model->controls_->epoch();
            return std::nullopt;
        },
    });
    pairing_->setLinks(pairingLinks());
    files_->setLinks({
        .publish = statePublisher(),
        .approve =
            [weak](const Channel& channel) {
                if (auto model = weak.lock()) model->approved_.insert(channel.id());
            },
    });
    // `selection` is fetched now, once, while the other links look up the model's state at each
    // call.
    remoteInput_->setLinks({
        .selection = screen_->selection(),
        .hasController = hasControllerLink(),
        .isTransitioning =
            [weak] {
                auto model = weak.lock();
                return model && model->screen_->transitioning();
            },
        .notePointerRevision =
            [weak](std::uint64_t revision) {
                auto model = weak.lock();
                if (model) model->screen_->notePointerRevision(revision);
            },
    });
    // The action gets the weak pointer itself, not a locked model, so a waiting request doesn't by
    // this link keep the model alive.
    controls_->setLinks({
        .publish = statePublisher(),
        .run = [weak](Controls::Request request) { return runUtilityAction(weak, std::move(request)); },
        .controller = controllerLink(),
        .stopPhoneUtilities =
            [weak] {
                auto model = weak.lock();
                if (!model) return;
                model->utilities_.controls->stopPhoneUtilities();
                // The empty value tells the follower that no adjustment is in effect any more.
                if (model->onRemoteAudioAdjustment_) model->onRemoteAudioAdjustment_(std::nullopt);
            },
    });
    // The screen session reaches the controller, the input and the session's end only through
    // these links. `endSession` ends the whole remote session, not just the capture.
    screen_->setLinks({
        .publish = statePublisher(),
        .controller = controllerLink(),
        .hasMedia =
            [weak] {
                auto model = weak.lock();
                return model && model->session_.media != nullptr;
            },
        .releaseInput =
            [weak] {
                if (auto model = weak.lock()) model->remoteInput_->service().releaseInput();
            },
        .endSession =
            [weak](const std::string& text) {
                if (auto model = weak.lock()) model->endRemoteSession(text, Failure::Code::stopped);
            },
        .sourceIconID = [weak](const std::string& bundleURL) -> std::optional<std::string> {
            auto model = weak.lock();
            if (!model) return std::nullopt;
            return model->utilities_.sourceIcons->sourceIconID(bundleURL);
        },
    });
    utilities_.controls->setOnAudioAdjustment([weak](const UtilityStatus& status) {
        if (auto model = weak.lock()) model->forwardAudioAdjustment(status);
    });

    // Identity and listeners: the first error stops the chain and becomes the
    // status; what was done before it stays.
    try {
        // How far the chain got decides what remains. If reading the peers throws, neither list
        // nor writer exists and the fallback below makes the writer from the state's list; if the
        // identity throws, the peers are already published and the writer stays.
        auto peers = vault_->peers();
        peerWriter_.emplace(main_, *environment_.keychainQueue, *vault_, peers);
        publish(&HostState::peers, peers);
        policy_->update(peers, distantPast);
        // The identity has to exist before the listeners, which are started with it.
        identity_ = std::make_shared<const LocalIdentity>(*vault_, clocks_);
        startListening(*identity_);
        // Reached only when every step above succeeded; otherwise the error's text replaces the
        // starting text.
        publishStatus(readyText);
    } catch (const std::exception& error) {
        publishStatus(error.what());
    }
    // Unread, the list is stored as the changes of this run make it.
    if (!peerWriter_) peerWriter_.emplace(main_, *environment_.keychainQueue, *vault_, state_.peers);

    // Timers and observers start even after an error above, so a host without listeners still
    // follows system events.
    startTimers();
    observeSystem();
}

// The sinks hold the route strongly and need no model to deliver, except at the capture's end,
// which goes to the screen session.
void HostModel::wireCapture() {
    const auto route = mediaRoute_;
    CaptureSinks sinks;
    sinks.onMessage = [route](WireMessage message) { route->send(std::move(message)); };
    sinks.reserveFrame = [route] { return route->reserveFrame(); };
    sinks.abandonFrame = [route] { route->releaseFrame(); };
    sinks.targetBitrate = [route] { return route->currentBitrate(); };
    sinks.onEnd = [weak = weak_from_this()](const CaptureEnd& end) {
        // The topic is set before the engine can run.
        if (auto model = weak.lock()) model->screen_->captureEnded(end.text);
    };
    auto capture = environment_.services.captureEngine(std::move(sinks));
    // The engine is held weakly because it was given sinks that own the route; a strong pointer
    // back would keep both alive forever. This has to be set before `capture` is moved into the
    // screen session below.
    route->setOnCapacity([engine = std::weak_ptr<CaptureEngine>(capture.engine)] {
        if (auto current = engine.lock()) current->scheduleSubmit();
    });
    auto& services = environment_.services;
    screen_ = std::make_shared<ScreenSession>(main_, std::move(capture),
                                              services.cursorSource ? services.cursorSource() : nullptr, route,
                                              allowsCapture_, environment_.diagnostics);
}

void HostModel::startTimers() {
    screen_->startCursorClock();
    armHealthClock();
}

// The timer fires once, so each tick arms the next. `clock_` thus names the pending one, which the
// destructor cancels.
void HostModel::armHealthClock() {
    clock_ = main_.postAfter(healthInterval, ClockKind::uptime, [weak = weak_from_this()] {
        if (auto model = weak.lock()) {
            // Armed before the check runs, so the time the check takes isn't added to the
            // interval.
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
    // Has the same shape as `later` but calls the remote input, not a handler of the model, so it
    // is written out.
    remoteInput_->service().setOnApplicationActivated([weak, main] {
        main->post([weak] {
            if (auto model = weak.lock()) model->remoteInput_->focusChanged();
        });
    });
    SystemEvents events;
    events.willSleep = later(&HostModel::handleWillSleep);
    // This event and the next share a handler, which may therefore run twice in a row when both
    // occur.
    events.sessionResignedActive = later(&HostModel::handleSessionUnavailable);
    events.screensDidSleep = later(&HostModel::handleSessionUnavailable);
    events.screenLocked = later(&HostModel::handleScreenLocked);
    // Started last, with every handler in place, since events may come from here on.
    environment_.systemObserver->start(std::move(events));
}

void HostModel::publishStatus(const std::string& text) { publish(&HostState::status, text); }

// The controller is looked up at each call, so a link set once follows later changes of
// controller. Null means either no controller or no model; otherwise the returned pointer keeps
// the channel alive while the caller uses it.
std::function<std::shared_ptr<Channel>()> HostModel::controllerLink() {
    return [weak = weak_from_this()]() -> std::shared_ptr<Channel> {
        auto model = weak.lock();
        return model ? model->session_.controller : nullptr;
    };
}

std::function<bool()> HostModel::hasControllerLink() {
    return [controller = controllerLink()] { return controller() != nullptr; };
}

// Gives the services one way to write the state and one to read it. Each write is followed by one
// `onChange_` with the whole state, even if the value stayed the same. The pointer for reading
// doesn't keep the model alive, so it must not be stored.
StatePublisher HostModel::statePublisher() {
    const std::weak_ptr<HostModel> weak = weak_from_this();
    return StatePublisher(
        [weak](const std::function<void(HostState&)>& assign) {
            auto model = weak.lock();
            if (!model) return;
            assign(model->state_);
            if (model->onChange_) model->onChange_(model->state_);
        },
        [weak]() -> const HostState* {
            auto model = weak.lock();
            return model ? &model->state_ : nullptr;
        });
}

Date HostModel::now() const { return clocks_.now(); }

// Absent when no controller is connected.
std::optional<std::string> HostModel::controllerPin() const {
    if (!session_.controller) return std::nullopt;
    return session_.controller->peerPin();
}

}  // namespace orvia
