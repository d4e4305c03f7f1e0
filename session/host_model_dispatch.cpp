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
constexpr const char* anotherDevice = "Another device is controlling this Mac.";
constexpr const char* invalidVideoSession = "Invalid video session";
}  // namespace refusal

namespace {
// The throw is caught in `handleMessage`, which hands the text to the channel as its failure. As
// this never returns, a refusal also ends a handler or a switch case without a `return`.
[[noreturn]] void refuse(const char* text) { throw OrviaError::invalid(text); }

template <class T>
T decodeBody(const Bytes& body) {
    return json::decode<T>(body);
}

// The single text of an attach body.
std::string decodeToken(const Bytes& body) { return decodeBody<VideoAttachment>(body).session; }

}  // namespace

// The controller test comes after `handleMessage`, not before it, so the link is judged by the
// roles as the handler left them. A refused message reports false even when it came from the
// controller.
void HostModel::deliverMessage(MessageKind kind, Bytes body, const std::shared_ptr<Channel>& channel, bool isVideo,
                               ControlChannelLink* link) {
    ORVIA_ASSERT_ON(main_);
    const bool accepted = handleMessage(kind, body, channel, isVideo);
    // The dispatch's replies are queued on the channel by now.
    if (link) link->dispatched(accepted && same(channel, session_.controller));
}

// Returns true when the handler came back without throwing. An exception derived from
// `std::exception` ends as a failed channel and false, so handlers can throw at any depth instead
// of passing a result up.
bool HostModel::handleMessage(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                              bool isVideo) {
    // Every refusal is an error with a text for the phone: the channel fails
    // with it (a `failure` message, then the close).
    try {
        // The pin is read once, ahead of the routing, so the handlers on both ports can rely on
        // having one and only need to compare it.
        const auto pin = channel->peerPin();
        if (!pin) refuse(refusal::missingPeerIdentity);
        if (isVideo) {
            routeVideoPort(kind, body, channel, *pin);
        } else {
            routeControlPort(kind, body, channel, *pin);
        }
        return true;
    } catch (const std::exception& error) {
        channel->fail(error.what());
        return false;
    }
}

// Control activity is stamped in two places: `routeControlPort` for dispatched messages, and the
// link, whose time is merged here. Taking the later of the two keeps the stamp from moving back:
// with 100 stored and 90 heard it stays 100.
void HostModel::noteAnsweredPings() {
    if (!session_.controller) return;
    const auto found = controlLinks_.find(session_.controller->id());
    if (found != controlLinks_.end()) {
        session_.lastControlActivity = std::max(session_.lastControlActivity, found->second->heard());
    }
}

// Acts on the link of the present controller, so it has to run while `session_.controller` still
// names the channel meant. Without a controller or a link it does nothing.
void HostModel::revokeControllerPings() {
    if (!session_.controller) return;
    if (const auto found = controlLinks_.find(session_.controller->id()); found != controlLinks_.end()) {
        found->second->revoke();
    }
}

// The order of the tests is the rule here. A channel that already holds the microphone or audio
// role goes to that role's receiver before its kind is looked at, so it cannot take up another
// role by sending a different attach message. What no earlier test claims must be a video attach.
void HostModel::routeVideoPort(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                               const std::string& pin) {
    if (phoneMicrophone_->holds(*channel)) {
        // Pairing and pin are worked out again for each message, so the receiver learns of a
        // changed controller or a removed pairing with the next one.
        return phoneMicrophone_->receive(kind, body, channel, controllerHasPin(pin) && isPaired(pin));
    }
    if (kind == MessageKind::attachMicrophone) {
        return phoneMicrophone_->attach(decodeToken(body), channel, isPaired(pin) && controllerHasPin(pin));
    }
    if (audio_->holds(*channel)) return audio_->receive(kind, channel);
    if (kind == MessageKind::shareHello) return attachShareOnlyFiles(channel, pin);
    if (kind == MessageKind::attachAudio) {
        audio_->attach(decodeToken(body), channel, isPaired(pin) && controllerHasPin(pin));
        // Reached only when `attach` has not thrown, so a channel whose attach failed that way
        // stays out of `approved_`.
        approved_.insert(channel->id());
        return;
    }
    if (files_->holds(*channel)) return files_->receive(kind, body, channel);
    if (kind == MessageKind::attachFiles) return attachFiles(body, channel, pin);
    // The token is decoded before the kind is tested, so a body that fails to decode is reported
    // with the decoder's error and not as an invalid video session.
    const auto token = decodeToken(body);
    if (kind != MessageKind::attachVideo) refuse(refusal::invalidVideoSession);
    attachVideo(token, channel, pin);
}

// The gates get narrower downwards: enrolment needs only a pin, the greetings need a paired pin,
// and everything in the switch needs the controller's own channel. A new kind has to be placed
// below the gate it requires.
void HostModel::routeControlPort(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                                 const std::string& pin) {
    if (kind == MessageKind::enroll) return pairing_->receiveEnrollment(body, channel, pin);
    if (!isPaired(pin)) refuse(refusal::pairFirst);
    if (kind == MessageKind::hello) return handleHello(body, channel, pin);
    if (kind == MessageKind::resumeSession) return handleResumeSession(body, channel, pin);
    if (kind == MessageKind::shareHello) {
        // The reply grants no control and names the video port, where the same kind leads to
        // `attachShareOnlyFiles`. Neither the controller nor `approved_` changes here.
        if (approved_.contains(channel->id())) refuse(refusal::alreadyAuthenticated);
        Welcome welcome;
        welcome.session = "";
        welcome.videoPort = videoPort_;
        welcome.canControl = false;
        return channel->sendValue(MessageKind::welcome, welcome);
    }

    if (!same(channel, session_.controller)) refuse(refusal::notController);
    // Stamped after the controller test, so other channels cannot keep the session looking active,
    // and before the body is decoded, so a message that then fails still counts.
    session_.lastControlActivity = now();
    switch (kind) {
        case MessageKind::selectSource:
            return screen_->select(decodeBody<SourceSelection>(body), channel);
        case MessageKind::input:
            return remoteInput_->receive(body);
        case MessageKind::stop:
            return endRemoteSession("Disconnected", Failure::Code::stopped, {.restoreInputDevice = true});
        case MessageKind::ping:
            return channel->send(MessageKind::pong, body);
        case MessageKind::refreshSources:
            return screen_->refreshSources();
        case MessageKind::revealFiles:
            return files_->revealUploads(body);
        case MessageKind::utility:
            return controls_->receive(body, channel);
        default:
            refuse(refusal::unexpectedControl);
    }
}

// With no controller a paired pin is enough. With one, the pin must be the controller's too, so a
// second paired phone cannot share files during someone else's session.
void HostModel::attachShareOnlyFiles(const std::shared_ptr<Channel>& channel, const std::string& pin) {
    // A controller without a pin counts as another device.
    if (!isPaired(pin) || (session_.controller && !controllerHasPin(pin))) refuse(refusal::anotherDevice);
    files_->attachShareOnly(channel);
}

// The verdict on the pin is passed along with the token, and no refusal is made here.
void HostModel::attachFiles(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin) {
    files_->attach(decodeToken(body), channel, controllerHasPin(pin) && isPaired(pin));
}

void HostModel::attachVideo(const std::string& token, const std::shared_ptr<Channel>& channel,
                            const std::string& pin) {
    // A handoff is tried first because the ordinary path below refuses while `session_.media` is
    // set. If the claim is not taken up, the token is still tested as an ordinary one.
    if (isPaired(pin) && controllerHasPin(pin) && session_.handoffLease && claimHandoff(token, channel, pin)) return;
    if (session_.media || !isPaired(pin) || !controllerHasPin(pin) || !tokenMatches(session_.sessionToken, token)) {
        refuse(refusal::invalidVideoSession);
    }
    // The token is dropped as soon as it has matched, so the stored value admits one channel.
    // Streaming starts last, when the channel, its sink and its approval are in place.
    session_.sessionToken.reset();
    session_.media = channel;
    mediaRoute_->attach(std::make_shared<ChannelMediaSink>(channel));
    approved_.insert(channel->id());
    screen_->startStreaming();
}

// Looks in the current peer list on each call, so removing a peer takes effect with the next
// message. An empty list pairs nobody.
bool HostModel::isPaired(const std::string& pin) const {
    return std::any_of(state_.peers.begin(), state_.peers.end(),
                       [&](const PeerRecord& peer) { return peer.pin == pin; });
}

// Compares pins, not channels, which is how a separate media or file connection is tied to the
// controlling phone. False also covers having no controller, or one without a pin.
bool HostModel::controllerHasPin(const std::string& pin) const {
    if (!session_.controller) return false;
    const auto controllerPin = session_.controller->peerPin();
    return controllerPin && *controllerPin == pin;
}

}  // namespace orvia
