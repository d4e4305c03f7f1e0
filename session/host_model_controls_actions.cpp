// The Controls actions: those the host runs itself (screen sharing,
// shortcuts, locking, file access, the paste after a clipboard write, Mac
// audio, the phone microphone and the media player), the file-access gate,
// and the hand-over of every other action to the Mac's Controls services.
#include <exception>
#include <string>
#include <utility>

#include "core/orvia_error.hpp"
#include "core/records/utility_actions.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

using Action = UtilityRequest::Action;

constexpr const char* pasteDisabled = "Pasting into apps is disabled in diagnostics.";
constexpr const char* pasteNeedsAccessibility = "Allow Accessibility for Orvia on your Mac to paste into the focused app.";
constexpr const char* pasteFailed = "Text is on the Mac clipboard, but Paste couldn\u2019t be sent. ";
constexpr const char* shortcutsDisabled = "Shortcuts disabled in diagnostics.";
constexpr const char* lockingDisabled = "Locking disabled in diagnostics.";
constexpr const char* screenAlreadyActive = "Screen sharing is already active.";
constexpr const char* screenRecordingNeeded = "Allow Screen Recording in Orvia on your Mac first.";
constexpr const char* screenSharingEnded = "Screen sharing ended";
constexpr const char* fileAccessOff = "File access is turned off. Open From Mac to enable it.";
constexpr const char* playbackDisabled = "Playback disabled in diagnostics.";

// Key codes and modifier flags of the shortcuts the host presses itself.
constexpr std::uint16_t keyV = 9;
constexpr std::uint64_t commandFlag = 0x100000;

}  // namespace

// False also when the model is gone. After a true answer, and with no wait in between, the callers
// below lock the model again and use it without a null test; a `co_await` placed between the two
// would break that.
bool HostModel::isUtilityRequestCurrent(const std::weak_ptr<HostModel>& model, const Uuid& epoch,
                                        const std::optional<std::string>& pin) {
    auto self = model.lock();
    return self && self->controls_->isCurrent(epoch, pin);
}

Task<HostModel::UtilityOutcome> HostModel::runUtilityAction(std::weak_ptr<HostModel> model,
                                                            UtilityRequestContext context) {
    const auto& row = utilityActionRow(context.request.action);
    // The action's row decides the path: what the session does not run goes to the Controls
    // services, through the file-access gate when the row asks for it.
    if (row.runner != UtilityActionRunner::session) {
        if (row.fileAccess != UtilityFileAccess::none) co_return co_await performWithFileAccess(model, context);
        co_return co_await performUtility(model, context);
    }
    // `request` points into `context`, which the first switch moves away. That works only because
    // each of those cases returns at once; the second switch is reached with `context` whole.
    const auto& request = context.request;
    switch (request.action) {
        case Action::stopScreen:
            co_return co_await stopScreen(model, std::move(context));
        case Action::clipboardWrite:
            co_return co_await writeClipboard(model, std::move(context));
        case Action::mediaSelect:
            co_return co_await selectMedia(model, std::move(context));
        case Action::audioSources:
            co_return co_await listAudioSources(model, std::move(context));
        case Action::inputDevice:
            co_return co_await changeInputDevice(model, std::move(context));
        case Action::lock:
            co_return co_await lockAction(model, std::move(context));
        default:
            break;
    }
    // The actions from here on run with the model held for their whole length, waits included.
    // Those above take the context by value and decide themselves how long they hold the model.
    auto self = model.lock();
    if (!self) co_return UtilityOutcome::dropped();
    switch (request.action) {
        case Action::shortcut:
            co_return UtilityOutcome::completed(self->sendShortcutAction(request));
        case Action::startScreen:
            co_return UtilityOutcome::completed(self->startScreenAction(request));
        case Action::fileAccess:
            co_return UtilityOutcome::completed(self->fileAccessAction(context));
        case Action::audioStart:
            co_return UtilityOutcome::completed(self->audio_->offer(request));
        case Action::audioStop:
            self->audio_->stop(ComputerAudio::MacOutput::putBack);
            co_return UtilityOutcome::completed(UtilityResult(request.id));
        case Action::microphoneStart:
            co_return UtilityOutcome::completed(co_await self->phoneMicrophone_->offer(request));
        case Action::microphoneStop: {
            self->stopPhoneMicrophone(true);
            // Answered once the stop queued behind a start has run and the
            // previous input is back.
            co_await runToEnd(self->phoneMicrophone_->microphone().queue(), [] {});
            UtilityResult result(request.id);
            result.status = co_await self->utilities_.controls->currentStatus();
            co_return UtilityOutcome::completed(std::move(result));
        }
        default:
            co_return co_await performUtility(model, context);
    }
}

// --- handed to the Controls services

Task<HostModel::UtilityOutcome> HostModel::performUtility(std::weak_ptr<HostModel> model,
                                                          const UtilityRequestContext& context) {
    // The services belong to the model: it stays while they work.
    auto self = model.lock();
    if (!self) co_return UtilityOutcome::dropped();
    // Holds the model weakly and copies the epoch and pin, so the services can ask at any point of
    // a long action whether the session that asked still stands, without this callback keeping the
    // model alive.
    auto isCurrent = [model, epoch = context.epoch, pin = context.pin] {
        return isUtilityRequestCurrent(model, epoch, pin);
    };
    co_return UtilityOutcome::completed(co_await self->utilities_.controls->perform(context.request, std::move(isCurrent)));
}

Task<HostModel::UtilityOutcome> HostModel::performWithFileAccess(std::weak_ptr<HostModel> model,
                                                                 const UtilityRequestContext& context) {
    const auto& request = context.request;
    {
        auto self = model.lock();
        if (!self) co_return UtilityOutcome::dropped();
        auto& offers = *self->fileOffers_;
        bool offered = false;
        // For such an action the text names a file. An offered file passes without the phone being
        // on the allowed list: a phone that is not listed passes for an offered file and is
        // refused for another one. A text that is no id leaves `offered` false.
        if (utilityActionRow(request.action).fileAccess == UtilityFileAccess::requiredUnlessOffered) {
            const auto file = Uuid::parse(request.text.value_or(std::string()));
            offered = file && offers.isOffered(*file);
        }
        if (!offered && !offers.library().allowedPeers().contains(context.pin.value_or(std::string()))) {
            // Answered at once on the channel that asked; not stored.
            if (auto channel = context.channel.lock()) {
                UtilityResult refusal(request.id, std::string(fileAccessOff));
                refusal.fileAccessGranted = false;
                channel->sendValue(MessageKind::utilityResult, refusal);
            }
            // Only a completed outcome is sent and stored afterwards, so this kind keeps the phone
            // from getting a second answer.
            co_return UtilityOutcome::answeredDirectly();
        }
    }
    co_return co_await performUtility(model, context);
}

Task<HostModel::UtilityOutcome> HostModel::writeClipboard(std::weak_ptr<HostModel> model,
                                                          UtilityRequestContext context) {
    const auto& request = context.request;
    // A missing flag counts as false: only an explicit true asks for the paste.
    if (request.flag != true) co_return co_await performUtility(model, context);
    {
        auto self = model.lock();
        if (!self) co_return UtilityOutcome::dropped();
        // Both conditions are tested before the write, so a paste that is refused here leaves the
        // clipboard as it was. The thrown text becomes the phone's answer in `runUtilityRequest`.
        if (!self->allowsCapture_) throw OrviaError::invalid(pasteDisabled);
        if (!self->environment_.permissions->accessibilityGranted()) throw OrviaError::invalid(pasteNeedsAccessibility);
    }
    auto outcome = co_await performUtility(model, context);
    if (outcome.kind != UtilityOutcome::Kind::completed || outcome.result.error) co_return outcome;
    // No paste for a session that has ended meanwhile.
    if (!isUtilityRequestCurrent(model, context.epoch, context.pin)) co_return UtilityOutcome::dropped();
    auto self = model.lock();
    try {
        self->remoteInput_->service().sendShortcut(keyV, commandFlag);
    } catch (const std::exception& error) {
        // The write has already happened, so the error says that the text is on the clipboard
        // before it gives the reason.
        co_return UtilityOutcome::completed(UtilityResult(request.id, std::string(pasteFailed) + error.what()));
    }
    outcome.result.pasteSent = true;
    co_return outcome;
}

Task<HostModel::UtilityOutcome> HostModel::changeInputDevice(std::weak_ptr<HostModel> model,
                                                             UtilityRequestContext context) {
    auto outcome = co_await performUtility(model, context);
    if (outcome.kind == UtilityOutcome::Kind::completed && !outcome.result.error) {
        // Nothing is restored here: giving back the previous default input would undo the device
        // the phone has just chosen. A failed change does not stop the phone microphone.
        if (auto self = model.lock()) self->stopPhoneMicrophone(false);
    }
    co_return outcome;
}

// --- keyboard shortcuts and locking

UtilityResult HostModel::sendShortcutAction(const UtilityRequest& request) {
    if (!allowsCapture_) throw OrviaError::invalid(shortcutsDisabled);
    // `key` and `modifiers` must be set in the request: an empty optional may not be dereferenced.
    remoteInput_->service().sendShortcut(*request.key, *request.modifiers);
    return UtilityResult(request.id);
}

Task<HostModel::UtilityOutcome> HostModel::lockAction(std::weak_ptr<HostModel> model, UtilityRequestContext context) {
    std::shared_ptr<ScreenLocker> locker;
    {
        auto self = model.lock();
        if (!self) co_return UtilityOutcome::dropped();
        if (!self->allowsCapture_) throw OrviaError::invalid(lockingDisabled);
        locker = self->environment_.screenLocker;
    }
    // The session's own lock, not the lock-screen shortcut: the desktops'
    // shortcuts differ, and the system reports whether it took the request.
    // The system may take seconds to answer: asked on the locker's queue,
    // while this frame holds the locker (a locker destroyed first would wait
    // for the call).
    co_await runToEnd(locker->queue(), [raw = locker.get()] { raw->lockScreen(); });
    // A session that ended meanwhile is not ended again.
    if (!isUtilityRequestCurrent(model, context.epoch, context.pin)) co_return UtilityOutcome::dropped();
    auto self = model.lock();
    // Spawned and not awaited, so this request can return its answer without waiting for the
    // session's end. The epoch tells the task which session was locked.
    spawn(self->main_, [weak = model, epoch = context.epoch] { return endSessionAfterLock(weak, epoch); });
    co_return UtilityOutcome::completed(UtilityResult(context.request.id));
}

// --- screen sharing

UtilityResult HostModel::startScreenAction(const UtilityRequest& request) {
    if (session_.media) throw OrviaError::invalid(screenAlreadyActive);
    // Where capture is not allowed the permission is not asked for, and a token is handed out all
    // the same.
    if (allowsCapture_ && !environment_.permissions->screenRecordingGranted()) {
        throw OrviaError::invalid(screenRecordingNeeded);
    }
    auto token = LocalIdentity::randomToken();
    // The session keeps one token and the phone gets its copy. A second request before the video
    // attaches replaces the first token, so the session then holds only the newer one.
    session_.sessionToken = token;
    UtilityResult result(request.id);
    result.videoToken = std::move(token);
    return result;
}

Task<HostModel::UtilityOutcome> HostModel::stopScreen(std::weak_ptr<HostModel> model, UtilityRequestContext context) {
    // The block below has no wait in it, so no other work on the main executor sees a session
    // whose stop is half done. This coroutine lets go of the model before it waits for capture.
    std::optional<Completion<void>> stopped;
    {
        auto self = model.lock();
        if (!self) co_return UtilityOutcome::dropped();
        self->remoteInput_->service().releaseInput();
        self->remoteInput_->service().setBounds(ScreenRect{});
        self->session_.sessionToken.reset();
        self->session_.cancelRecovery();
        if (self->session_.handoffLease) {
            if (auto candidate = self->session_.handoffLease->candidateId()) {
                auto found = self->channels_.find(*candidate);
                // The hand-off's candidate is closed unless it is the controller itself. If the
                // lease names channel B while A is the controller, B closes; if it names A, A
                // stays open, as the answer to this request is still to be sent on it. A candidate
                // already gone from `channels_` is skipped.
                if (found != self->channels_.end() && candidate != context.controllerID) {
                    found->second->close(screenSharingEnded);
                }
            }
            self->session_.handoffLease.reset();
        }
        self->session_.resumeToken.reset();
        self->mediaRoute_->attach(nullptr);
        // The field is emptied before `close` runs, so whatever reads the session during the close
        // finds no media channel.
        if (self->session_.media) std::exchange(self->session_.media, nullptr)->close(screenSharingEnded);
        // The source request, the source and the streaming activity go;
        // capture stops behind the chain.
        stopped = self->screen_->stopStreaming();
    }
    if (stopped) {
        try {
            co_await *stopped;
        } catch (const CompletionDropped&) {
            // The stop ended without telling; it has ended all the same.
        }
    }
    co_return UtilityOutcome::completed(UtilityResult(context.request.id));
}

// --- file access

UtilityResult HostModel::fileAccessAction(const UtilityRequestContext& context) {
    auto& library = fileOffers_->library();
    // A flag of true adds the phone; otherwise this only asks, and no value takes the phone off
    // the list. An allowed phone that sends false therefore still gets `fileAccessGranted` true,
    // as the answer is read from the list.
    if (context.pin && context.request.flag == true) library.allowPeer(*context.pin);
    UtilityResult result(context.request.id);
    result.fileAccessGranted = library.allowedPeers().contains(context.pin.value_or(std::string()));
    return result;
}

// --- the media player and Mac audio

Task<HostModel::UtilityOutcome> HostModel::selectMedia(std::weak_ptr<HostModel> model, UtilityRequestContext context) {
    const auto& request = context.request;
    // Held to the end, since `playback` and the capture service below are used through references
    // into the model.
    auto self = model.lock();
    if (!self) co_return UtilityOutcome::dropped();
    if (!self->allowsCapture_) throw OrviaError::invalid(playbackDisabled);
    const auto text = request.text.value_or(std::string());
    auto& playback = *self->utilities_.playback;
    if (text == "all") {
        playback.clear();
    } else {
        // The text may be an audio source's id: when the capture service knows an application for
        // it, that one is selected, otherwise the text itself.
        co_await playback.selectSource(self->audio_->capture().sourceApplication(text).value_or(text));
    }
    UtilityResult result(request.id);
    result.status = co_await self->utilities_.controls->currentStatus();
    co_return UtilityOutcome::completed(std::move(result));
}

Task<HostModel::UtilityOutcome> HostModel::listAudioSources(std::weak_ptr<HostModel> model,
                                                            UtilityRequestContext context) {
    Task<std::vector<AudioSource>> listing;
    {
        auto self = model.lock();
        if (!self) co_return UtilityOutcome::dropped();
        // Listed off the main executor; the model is not held meanwhile.
        listing = self->audio_->capture().audioSources();
    }
    auto sources = co_await listing;
    // A session that ended meanwhile records no icons.
    if (!isUtilityRequestCurrent(model, context.epoch, context.pin)) co_return UtilityOutcome::dropped();
    auto self = model.lock();
    // Icons of the listed apps that still run as recorded, for `appIcon`.
    auto& icons = *self->utilities_.sourceIcons;
    std::vector<UtilityApp> apps;
    apps.reserve(sources.size());
    for (auto& source : sources) {
        // At the limit an app is still listed, only its icon is not recorded. With 1,023 icons
        // recorded the next one goes in, with 1,024 it does not. This must stay ahead of the move
        // below, which takes `source.app` and its id.
        if (source.location && icons.sourceIconCount() < maximumSourceIcons) {
            icons.addSourceIcon(source.app.id, *source.location);
        }
        apps.push_back(std::move(source.app));
    }
    UtilityResult result(context.request.id);
    result.apps = std::move(apps);
    co_return UtilityOutcome::completed(std::move(result));
}

}  // namespace orvia
