// The dispatcher: from the port a channel was accepted on, the role it holds
// and the message kind, which handler runs, or how the message is refused.
// A channel's role is the model field that holds it and membership of its id
// in `approved`.
#include <algorithm>
#include <exception>
#include <set>

#include "base/constant_time.hpp"
#include "core/orvia_error.hpp"
#include "core/records/audio.hpp"
#include "core/records/file_transfer.hpp"
#include "core/wire/wire_message.hpp"
#include "session/channel_media_sink.hpp"
#include "session/host_model.hpp"
#include "session/rate_window.hpp"

namespace orvia {

namespace refusal {
constexpr const char* missingPeerIdentity = "Missing peer identity";
constexpr const char* pairFirst = "Pair this device on your Mac first";
constexpr const char* alreadyAuthenticated = "Already authenticated.";
constexpr const char* notController = "Not the active controller";
constexpr const char* unexpectedControl = "Unexpected control message";
constexpr const char* inputRateExceeded = "Input rate exceeded";
constexpr const char* updateForControls = "Update both Orvia apps to use Controls.";
constexpr const char* microphoneAuthorizationEnded = "Microphone authorization ended.";
constexpr const char* unexpectedMicrophone = "Unexpected microphone request";
constexpr const char* microphoneExpired = "Microphone session expired.";
constexpr const char* anotherDevice = "Another device is controlling this Mac.";
constexpr const char* shareFileBusy = "Another file is being received.";
constexpr const char* fileNotAuthorized = "File transfer was not authorized";
constexpr const char* fileBusy = "Another file is being received";
constexpr const char* invalidVideoSession = "Invalid video session";
constexpr const char* sourceUnavailable = "This source is no longer available.";
}  // namespace refusal

namespace {

constexpr const char* streamingReason = "Orvia live screen sharing";
constexpr std::size_t maximumRevealedFiles = 10;

[[noreturn]] void refuse(const char* text) { throw OrviaError::invalid(text); }

template <class T>
T decodeBody(const Bytes& body) {
    return json::decode<T>(body);
}

// The single text of an attach body.
std::string decodeToken(const Bytes& body) { return decodeBody<VideoAttachment>(body).session; }

}  // namespace

void HostModel::deliverMessage(MessageKind kind, Bytes body, const std::shared_ptr<Channel>& channel, bool isVideo) {
    ORVIA_ASSERT_ON(main_);
    handleMessage(kind, body, channel, isVideo);
}

void HostModel::handleMessage(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                              bool isVideo) {
    // Every refusal is an error with a text for the phone: the channel fails
    // with it (a `failure` message, then the close).
    try {
        const auto pin = channel->peerPin();
        if (!pin) refuse(refusal::missingPeerIdentity);
        if (isVideo) {
            routeVideoPort(kind, body, channel, *pin);
        } else {
            routeControlPort(kind, body, channel, *pin);
        }
    } catch (const std::exception& error) {
        channel->fail(error.what());
    }
}

void HostModel::routeVideoPort(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                               const std::string& pin) {
    if (same(channel, phoneMicrophone_.microphoneChannel)) return handleMicrophoneChannel(kind, body, channel, pin);
    if (kind == MessageKind::attachMicrophone) return attachMicrophone(body, channel, pin);
    if (audio_->holds(*channel)) return audio_->receive(kind, channel);
    if (kind == MessageKind::shareHello) return attachShareOnlyFiles(channel, pin);
    if (kind == MessageKind::attachAudio) {
        audio_->attach(decodeToken(body), channel, isPaired(pin) && controllerHasPin(pin));
        approved_.insert(channel->id());
        return;
    }
    if (same(channel, files_.fileChannel)) return handleFileChannelMessage(kind, body, channel);
    if (kind == MessageKind::attachFiles) return attachFiles(body, channel, pin);
    const auto token = decodeToken(body);
    if (kind != MessageKind::attachVideo) refuse(refusal::invalidVideoSession);
    attachVideo(token, channel, pin);
}

void HostModel::routeControlPort(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                                 const std::string& pin) {
    if (kind == MessageKind::enroll) return handleEnrollment(body, channel, pin);
    if (!isPaired(pin)) refuse(refusal::pairFirst);
    if (kind == MessageKind::hello) return handleHello(body, channel, pin);
    if (kind == MessageKind::resumeSession) return handleResumeSession(body, channel, pin);
    if (kind == MessageKind::shareHello) {
        if (approved_.contains(channel->id())) refuse(refusal::alreadyAuthenticated);
        Welcome welcome;
        welcome.session = "";
        welcome.videoPort = videoPort_;
        welcome.canControl = false;
        return channel->sendValue(MessageKind::welcome, welcome);
    }

    if (!same(channel, session_.controller)) refuse(refusal::notController);
    session_.lastControlActivity = now();
    switch (kind) {
        case MessageKind::selectSource:
            return handleSelection(body, channel);
        case MessageKind::input:
            return handleInput(body);
        case MessageKind::stop:
            return endRemoteSession("Disconnected", Failure::Code::stopped, {.restoreInputDevice = true});
        case MessageKind::ping:
            return channel->send(MessageKind::pong, body);
        case MessageKind::refreshSources:
            return refreshCaptureSources();
        case MessageKind::revealFiles:
            return handleReveal(body);
        case MessageKind::utility:
            return handleUtility(body, channel);
        default:
            refuse(refusal::unexpectedControl);
    }
}

void HostModel::handleMicrophoneChannel(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                                        const std::string& pin) {
    if (!controllerHasPin(pin) || !isPaired(pin)) refuse(refusal::microphoneAuthorizationEnded);
    if (kind == MessageKind::ping) return channel->send(MessageKind::pong, {});
    if (kind == MessageKind::microphonePacket) {
        auto packet = decodeBody<AudioPacket>(body);
        const std::weak_ptr<Channel> weakChannel = channel;
        const auto sent = packet;
        microphone_->receive(std::move(packet), [weakChannel, sent] { completeMicrophonePacket(weakChannel, sent); });
        return;
    }
    channel->close(refusal::unexpectedMicrophone);
}

void HostModel::attachMicrophone(const Bytes& body, const std::shared_ptr<Channel>& channel,
                                 const std::string& pin) {
    const auto token = decodeToken(body);
    if (!isPhoneMicrophoneReady() || !isPaired(pin) || !controllerHasPin(pin) ||
        !tokenMatches(phoneMicrophone_.microphoneToken, token) || !phoneMicrophone_.microphoneStream) {
        refuse(refusal::microphoneExpired);
    }
    phoneMicrophone_.microphoneToken.reset();
    // The start waits for the audio server (up to a second for a new default
    // input): it runs on the microphone's queue while this executor goes on.
    phoneMicrophone_.attachingChannel = channel;
    phoneMicrophone_.attachTask =
        spawn(main_, [weak = weak_from_this(), weakChannel = std::weak_ptr<Channel>(channel),
                      stream = *phoneMicrophone_.microphoneStream] {
            return startMicrophoneStream(weak, weakChannel, stream);
        });
}

void HostModel::attachShareOnlyFiles(const std::shared_ptr<Channel>& channel, const std::string& pin) {
    // A controller without a pin counts as another device.
    if (!isPaired(pin) || (session_.controller && !controllerHasPin(pin))) refuse(refusal::anotherDevice);
    if (files_.fileCompleted) endFileTransfer();
    if (files_.fileChannel) refuse(refusal::shareFileBusy);
    files_.fileChannel = channel;
    files_.fileActivity = now();
    approved_.insert(channel->id());
    files_.shareOnlyChannelID = channel->id();
    files_.shareFileCount = 0;
    channel->send(MessageKind::attachFiles, {});
}

void HostModel::attachFiles(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin) {
    const auto token = decodeToken(body);
    if (!tokenMatches(files_.fileToken, token) || !controllerHasPin(pin) || !isPaired(pin)) {
        refuse(refusal::fileNotAuthorized);
    }
    if (files_.fileCompleted) endFileTransfer();
    if (files_.fileChannel) refuse(refusal::fileBusy);
    files_.fileChannel = channel;
    files_.fileActivity = now();
    approved_.insert(channel->id());
    channel->send(MessageKind::attachFiles, {});
}

void HostModel::attachVideo(const std::string& token, const std::shared_ptr<Channel>& channel,
                            const std::string& pin) {
    if (isPaired(pin) && controllerHasPin(pin) && session_.handoffLease && claimHandoff(token, channel, pin)) return;
    if (session_.media || !isPaired(pin) || !controllerHasPin(pin) || !tokenMatches(session_.sessionToken, token)) {
        refuse(refusal::invalidVideoSession);
    }
    session_.sessionToken.reset();
    session_.media = channel;
    mediaRoute_->attach(std::make_shared<ChannelMediaSink>(channel));
    approved_.insert(channel->id());
    screen_.streamingActivity = ScreenSessionState::StreamingActivity{streamingReason};
    startCapture(false);
}

void HostModel::handleSelection(const Bytes& body, const std::shared_ptr<Channel>& channel) {
    const auto selection = decodeBody<SourceSelection>(body);
    const bool known = std::any_of(state_.sources.begin(), state_.sources.end(),
                                   [&](const CaptureSource& source) { return source.id == selection.id; });
    if (!known) {
        channel->sendValue(MessageKind::failure,
                           Failure(refusal::sourceUnavailable, Failure::Code::sourceUnavailable, selection.requestID));
        return;
    }
    if (screen_.transitioning) {
        screen_.queuedSource = selection;
        return;
    }
    screen_.sourceID = selection.id;
    screen_.sourceRequestID = selection.requestID;
    startCapture(true);
}

void HostModel::handleInput(const Bytes& body) {
    // The window counts before decoding: undecodable messages count too.
    const Date current = now();
    if (windowHasEnded(remoteInput_.inputWindow, current, 1.0)) {
        remoteInput_.inputWindow = current;
        remoteInput_.inputCount = 0;
    }
    remoteInput_.inputCount += 1;
    if (remoteInput_.inputCount > inputMessagesPerWindow) refuse(refusal::inputRateExceeded);

    const auto command = decodeBody<InputCommand>(body);
    command.validate();
    if (command.action == InputCommand::Action::release) {
        input_->releaseInput();
        captureSelection_->clearInputDragWindow();
        return;
    }

    // Input pauses while the shared window's app is not in front.
    bool paused = false;
    if (const auto selected = captureSelection_->selectedPID()) {
        const auto front = input_->frontmostProcessID();
        paused = !front || *front != *selected;
    }
    setInputPausedForFocus(paused);

    const bool continuingDrag =
        (command.action == InputCommand::Action::move || command.action == InputCommand::Action::up) && input_->held();
    std::optional<ScreenRect> rect;
    if (!screen_.transitioning && command.generation == captureSelection_->generation()) {
        rect = captureSelection_->inputGeometry(command, continuingDrag);
    }
    if (!rect) {
        input_->releaseInput();
        captureSelection_->clearInputDragWindow();
        return;
    }
    input_->setBounds(*rect);
    input_->handleInputCommand(command);
    if (!input_->held()) captureSelection_->clearInputDragWindow();
    if (command.pointerRevision) screen_.lastPointerRevision = std::max(screen_.lastPointerRevision, *command.pointerRevision);
}

void HostModel::handleReveal(const Bytes& body) {
    const auto reveal = decodeBody<FileReveal>(body);
    const auto& ids = reveal.ids;
    if (ids.empty() || ids.size() > maximumRevealedFiles) return;
    if (std::set<Uuid>(ids.begin(), ids.end()).size() != ids.size()) return;
    auto files = recentUploadURLs(ids);
    if (files.size() != ids.size()) return;
    publish(&HostState::receivedFiles, std::move(files));
    if (revealReceivedFiles_) revealReceivedFiles();
}

void HostModel::handleUtility(const Bytes& body, const std::shared_ptr<Channel>& channel) {
    if (!controls_.utilityEnabled) refuse(refusal::updateForControls);
    const auto request = decodeBody<UtilityRequest>(body);
    admitUtilityRequest(request, channel);
}

bool HostModel::isPaired(const std::string& pin) const {
    return std::any_of(state_.peers.begin(), state_.peers.end(),
                       [&](const PeerRecord& peer) { return peer.pin == pin; });
}

bool HostModel::controllerHasPin(const std::string& pin) const {
    if (!session_.controller) return false;
    const auto controllerPin = session_.controller->peerPin();
    return controllerPin && *controllerPin == pin;
}

}  // namespace orvia
