// The handshake (`hello` and `welcome`), session recovery and the connection
// switch of a handoff.
#include <algorithm>
#include <exception>
#include <utility>

#include "base/unicode.hpp"
#include "core/orvia_error.hpp"
#include "core/records/display_name.hpp"
#include "session/channel_media_sink.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* alreadyAuthenticated = "Session is already authenticated";
constexpr const char* busy = "Another iPhone is controlling this Mac. Disconnect it on the Mac first.";
// How the old session ends when its own phone says `hello` again.
constexpr const char* reconnected = "Reconnected from this iPhone";
constexpr const char* connectedTo = "Connected to ";
constexpr const char* fallbackPhoneName = "iPhone";
constexpr const char* cannotResume = "This session can no longer be resumed";
constexpr const char* switchNotAuthorized = "Connection switch was not authorized or is already pending";
constexpr const char* switchExpired = "Connection switch expired";
constexpr const char* switched = "Connection switched";
constexpr const char* notRestored = "Connection could not be restored. Reconnect to your Mac.";

constexpr std::int64_t defaultFrameRate = 60;
constexpr std::int64_t maximumFrameRate = 120;

// Waits for the completion; its result, and a cancellation, are ignored.
Task<void> awaitSettled(std::optional<Completion<void>> settled) {
    if (!settled) co_return;
    try {
        co_await *settled;
    } catch (...) {
        // Only the end counts.
    }
}

}  // namespace

// --- hello and welcome

void HostModel::handleHello(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin) {
    if (approved_.contains(channel->id())) throw OrviaError::invalid(alreadyAuthenticated);
    auto hello = json::decode<Hello>(body);

    // One phone controls the Mac; another admission, another phone's
    // controller or file channel makes this one busy.
    const auto& fileChannel = files_->channel();
    const auto filePin = fileChannel ? fileChannel->peerPin() : std::nullopt;
    if (session_.admission || (session_.controller && !controllerHasPin(pin)) || (fileChannel && filePin != pin)) {
        channel->fail(busy, Failure::Code::busy);
        return;
    }

    session_.admission = channel->id();
    // The same phone takes over its own session: the old one ends first.
    if (session_.controller) endRemoteSession(reconnected, Failure::Code::stopped, {.keepAdmission = true});

    spawn(main_, [weak = weak_from_this(), weakChannel = std::weak_ptr<Channel>(channel), pin,
                  hello = std::move(hello), settled = screen_->captureChainSettled()]() mutable {
        return completeHello(weak, weakChannel, pin, std::move(hello), std::move(settled));
    });
}

Task<void> HostModel::completeHello(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> weakChannel, std::string pin,
                                    Hello hello, std::optional<Completion<void>> captureSettled) {
    // The old session's capture stops first.
    co_await awaitSettled(std::move(captureSettled));

    auto self = model.lock();
    auto channel = weakChannel.lock();
    if (!self || !channel) co_return;
    // Another admission took over, the channel closed, or the phone was removed.
    if (self->session_.admission != channel->id()) co_return;
    if (!self->channels_.contains(channel->id()) || !self->isPaired(pin)) {
        self->session_.admission.reset();
        co_return;
    }
    self->finishHello(channel, pin, hello);
}

void HostModel::finishHello(const std::shared_ptr<Channel>& channel, const std::string& pin, const Hello& hello) {
    std::string name = unicode::prefixCharacters(unicode::trimWhitespace(hello.name), displayNameLimit);
    if (name.empty()) name = fallbackPhoneName;

    // The stored name follows the phone's; the hello goes on once it is written.
    const auto record = std::find_if(state_.peers.begin(), state_.peers.end(),
                                     [&](const PeerRecord& peer) { return peer.pin == pin; });
    if (record == state_.peers.end() || record->name == name) {
        welcomeController(channel, pin, hello, name);
        return;
    }
    peerWriter_->change(
        [pin, name](const std::vector<PeerRecord>& stored) -> std::optional<std::vector<PeerRecord>> {
            auto peers = stored;
            const auto renamed = std::find_if(peers.begin(), peers.end(),
                                              [&](const PeerRecord& peer) { return peer.pin == pin; });
            if (renamed == peers.end() || renamed->name == name) return std::nullopt;
            const auto requiresPairing = renamed->requiresPairing;
            *renamed = PeerRecord(pin, name, renamed->host, renamed->port);
            renamed->requiresPairing = requiresPairing;
            return peers;
        },
        [weak = weak_from_this(), weakChannel = std::weak_ptr<Channel>(channel), pin, hello,
         name](const PeerListWriter::Outcome& outcome) { helloRenamed(weak, weakChannel, pin, hello, name, outcome); });
}

void HostModel::helloRenamed(const std::weak_ptr<HostModel>& model, const std::weak_ptr<Channel>& weakChannel,
                             const std::string& pin, const Hello& hello, const std::string& name,
                             const PeerListWriter::Outcome& outcome) {
    auto self = model.lock();
    if (!self) return;
    if (outcome.wrote) self->publish(&HostState::peers, outcome.stored);
    // Meanwhile the channel closed, the session ended (a quit among its
    // causes), or the phone was removed: the hello does not complete.
    auto channel = weakChannel.lock();
    if (!channel || self->session_.admission != channel->id()) return;
    if (!self->channels_.contains(channel->id()) || !self->isPaired(pin)) {
        self->session_.admission.reset();
        return;
    }
    if (outcome.error) {
        channel->fail(*outcome.error);
        self->session_.admission.reset();
        return;
    }
    self->welcomeController(channel, pin, hello, name);
}

void HostModel::welcomeController(const std::shared_ptr<Channel>& channel, const std::string& pin,
                                  const Hello& hello, const std::string& name) {
    session_.lastControlActivity = now();

    // All tokens are made before any is kept: a failure leaves none behind.
    std::string session;
    std::string file;
    std::optional<std::string> resume;
    try {
        session = LocalIdentity::randomToken();
        file = LocalIdentity::randomToken();
        if (hello.supportsSessionHandoff == true && hello.utilityOnly != true) resume = LocalIdentity::randomToken();
    } catch (const std::exception& error) {
        channel->fail(error.what());
        session_.admission.reset();
        return;
    }
    session_.sessionToken = session;
    files_->setToken(file);
    session_.resumeToken = resume;
    session_.handoffLease.reset();
    if (resume) session_.handoffLease.emplace(pin, *resume);

    const auto& codecs = hello.supportedVideoCodecs;
    const bool hevc = codecs && std::find(codecs->begin(), codecs->end(), VideoCodec::hevc) != codecs->end();
    screen_->setReceiver(
        std::clamp<std::int64_t>(hello.maximumFramesPerSecond.value_or(defaultFrameRate), 1, maximumFrameRate),
        hevc ? VideoCodec::hevc : VideoCodec::h264);

    session_.controller = channel;
    publish(&HostState::connectedName, std::optional<std::string>(name));
    approved_.insert(channel->id());
    controls_->enable(hello.utilityVersion == 1, hello.supportsUtilityUpdates == true);

    channel->sendValue(MessageKind::welcome, makeWelcome(session));
    publishStatus(connectedTo + name);

    if (controls_->updatesEnabled()) utilities_.controls->startObserving();
    session_.admission.reset();
}

// --- recovery

void HostModel::beginRecovery() {
    if (!session_.resumeToken || session_.recovery.valid()) return;
    stopPhoneMicrophone(false);
    remoteInput_->service().releaseInput();
    std::optional<Uuid> controllerID;
    if (session_.controller) {
        // A closed controller drops it.
        session_.controller->send(MessageKind::handoffNeeded, {});
        controllerID = session_.controller->id();
    }
    session_.recovery = spawn(main_, [weak = weak_from_this(), controllerID] { return recoveryTimeout(weak, controllerID); });
}

Task<void> HostModel::recoveryTimeout(std::weak_ptr<HostModel> model, std::optional<Uuid> controllerID) {
    try {
        co_await sleepFor(recoverySeconds, ClockKind::continuous);
    } catch (const TaskCancelled&) {
        co_return;  // the switch or the session's end came first
    }
    auto self = model.lock();
    if (!self) co_return;
    std::optional<Uuid> current;
    if (self->session_.controller) current = self->session_.controller->id();
    // Still the same controller (or still none): the session could not move.
    if (current == controllerID) self->endRemoteSession(notRestored, Failure::Code::stopped);
}

// --- resumption and the connection switch

void HostModel::handleResumeSession(const Bytes& body, const std::shared_ptr<Channel>& channel,
                                    const std::string& pin) {
    if (approved_.contains(channel->id()) || !controllerHasPin(pin) || !session_.resumeToken) {
        throw OrviaError::invalid(cannotResume);
    }
    const auto resume = json::decode<SessionResume>(body);
    std::string token = LocalIdentity::randomToken();
    const std::string offered = token;
    if (!session_.handoffLease ||
        !session_.handoffLease->offer(pin, resume.token, channel->id(), std::move(token), clocks_.uptime())) {
        throw OrviaError::invalid(switchNotAuthorized);
    }
    // Spared by the authentication timeout; not yet the controller.
    approved_.insert(channel->id());

    channel->sendValue(MessageKind::welcome, makeWelcome(offered));

    spawn(main_, [weak = weak_from_this(), weakChannel = std::weak_ptr<Channel>(channel)] {
        return connectionSwitchTimeout(weak, weakChannel);
    });
}

Task<void> HostModel::connectionSwitchTimeout(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel) {
    try {
        co_await sleepFor(connectionSwitchSeconds, ClockKind::continuous);
    } catch (const TaskCancelled&) {
        // Ending the wait early counts as its end.
    }
    auto self = model.lock();
    auto current = channel.lock();
    if (!self || !current) co_return;
    if (same(current, self->session_.controller)) co_return;  // the switch took place
    if (self->session_.handoffLease) self->session_.handoffLease->clear(current->id());
    current->close(switchExpired);
}

bool HostModel::claimHandoff(const std::string& token, const std::shared_ptr<Channel>& channel,
                             const std::string& pin) {
    const auto claimed = session_.handoffLease->claim(pin, token, clocks_.uptime());
    if (!claimed) return false;
    const auto found = channels_.find(*claimed);
    if (found == channels_.end() || found->second->peerPin() != pin || !approved_.contains(*claimed)) return false;
    const auto candidate = found->second;

    const auto oldController = session_.controller;
    const auto oldMedia = session_.media;
    remoteInput_->service().releaseInput();
    screen_->forgetCursor();

    session_.controller = candidate;
    session_.media = channel;
    session_.sessionToken.reset();
    session_.cancelRecovery();
    session_.lastControlActivity = now();
    approved_.insert(channel->id());
    mediaRoute_->attach(std::make_shared<ChannelMediaSink>(channel));

    // The old connections go; their close handling finds no role.
    if (oldController) oldController->close(switched);
    // A media channel that presents the token itself stays the media channel.
    if (oldMedia && !same(oldMedia, channel)) oldMedia->close(switched);

    // Capture that runs goes on with a keyframe; otherwise it starts.
    screen_->resumeStreaming(oldMedia != nullptr);
    publishStatus(connectedTo + state_.connectedName.value_or(fallbackPhoneName));
    return true;
}

Welcome HostModel::makeWelcome(const std::string& session) const {
    Welcome welcome;
    if (controls_->enabled()) welcome.utilityVersion = 1;
    welcome.session = session;
    welcome.videoPort = videoPort_;
    welcome.canControl = environment_.permissions->accessibilityGranted();
    welcome.resumeToken = session_.resumeToken;
    welcome.fileToken = files_->token();
    return welcome;
}

}  // namespace orvia
