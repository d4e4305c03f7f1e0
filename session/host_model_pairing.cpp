// Pairing: the invitation, the enrolment that waits for the user's approval,
// and the removal of a paired phone.
#include <algorithm>
#include <exception>
#include <utility>

#include "base/constant_time.hpp"
#include "core/orvia_error.hpp"
#include "core/records/display_name.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* identityUnavailable = "Orvia identity is unavailable.";
constexpr const char* pairingOpen = "Pairing open for five minutes";
constexpr const char* pairedWith = "Paired with ";
constexpr const char* invitationInvalidOrBusy = "Pairing invitation is invalid or busy";
constexpr const char* pairingCancelled = "Pairing cancelled";
constexpr const char* phoneRemoved = "This iPhone was removed on your Mac. Pair again to reconnect.";
constexpr const char* fallbackHostName = "Mac";
// The port stored with a newly paired phone.
constexpr std::uint16_t pairedPhonePort = 47470;

}  // namespace

std::string HostModel::hostName() const {
    // The phone refuses an invitation whose name is longer than a display
    // name, so the Mac's name is cut like one.
    const auto name = environment_.hostDisplayName ? environment_.hostDisplayName() : std::nullopt;
    return displayName(name.value_or(fallbackHostName));
}

void HostModel::openPairing() {
    ORVIA_ASSERT_ON(main_);
    if (!identity_) {
        publishStatus(identityUnavailable);
        return;
    }
    cancelPairing();

    // The listener's own port is the control port; it differs only when the
    // port was left to the system.
    const std::uint16_t port = listener_ ? listener_->port() : controlPort_;
    PairingInvitation invitation;
    try {
        invitation = PairingInvitation(environment_.localHostAddress(), port, identity_->pin(),
                                       LocalIdentity::randomToken(), now().adding(invitationSeconds), hostName());
    } catch (const std::exception& error) {
        publishStatus(error.what());
        return;
    }
    pairing_.enrollment = invitation;

    std::string text;
    try {
        text = invitation.makeText();
    } catch (const std::exception& error) {
        publishStatus(error.what());
        return;
    }
    publish(&HostState::invitation, std::optional<std::string>(text));

    // Until the invitation expires, the control port admits unknown phones.
    policy_->update(state_.peers, invitation.expires);

    // Without a QR code the text still works.
    publish(&HostState::qr, makeQrCode(text));
    publishStatus(pairingOpen);
}

void HostModel::handleEnrollment(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin) {
    auto request = json::decode<Enrollment>(body);
    const bool busy = approved_.contains(channel->id()) || pairing_.pending.has_value();
    const bool valid = pairing_.enrollment && pairing_.enrollment->expires > now() &&
                       constantTimeEquals(request.token, pairing_.enrollment->token);
    if (busy || !valid) throw OrviaError::invalid(invitationInvalidOrBusy);

    // The user decides on the Mac; the phone hears nothing until then.
    const std::string shown = displayName(request.name);
    pairing_.pending = PairingState::PendingEnrollment{channel, std::move(request), pin};
    publish(&HostState::pendingName, std::optional<std::string>(shown));
}

void HostModel::approveEnrollment() {
    ORVIA_ASSERT_ON(main_);
    if (!pairing_.pending || !pairing_.enrollment || !(pairing_.enrollment->expires > now()) ||
        !constantTimeEquals(pairing_.pending->enrollment.token, pairing_.enrollment->token)) {
        cancelPairing();
        return;
    }

    // A phone paired again moves to the end with its new name.
    const auto& pin = pairing_.pending->pin;
    const auto& name = pairing_.pending->enrollment.name;
    std::vector<PeerRecord> peers;
    std::copy_if(state_.peers.begin(), state_.peers.end(), std::back_inserter(peers),
                 [&](const PeerRecord& peer) { return peer.pin != pin; });
    peers.emplace_back(pin, name, "", pairedPhonePort);
    try {
        vault_->setPeers(peers);
    } catch (const std::exception& error) {
        // The error stays in the status: cancelling first keeps it from being
        // replaced by the idle text.
        cancelPairing();
        publishStatus(error.what());
        return;
    }
    publish(&HostState::peers, std::move(peers));

    const auto channel = pairing_.pending->channel;
    const std::string status = pairedWith + name;
    channel->sendValue(MessageKind::enrolled, Hello::named(hostName()));
    // The channel stays open, but a session needs a new connection.
    approved_.insert(channel->id());

    pairing_.pending.reset();
    publish(&HostState::pendingName, std::optional<std::string>());
    pairing_.enrollment.reset();
    publish(&HostState::invitation, std::optional<std::string>());
    publish(&HostState::qr, std::optional<GrayImage>());
    // The new pin is trusted, and enrolment closes even with time left.
    policy_->update(state_.peers, distantPast);
    publishStatus(status);
}

void HostModel::cancelPairing() {
    ORVIA_ASSERT_ON(main_);
    const bool invitationWasOpen = pairing_.enrollment.has_value();
    if (pairing_.pending) pairing_.pending->channel->close(pairingCancelled);
    pairing_.pending.reset();
    publish(&HostState::pendingName, std::optional<std::string>());
    pairing_.enrollment.reset();
    publish(&HostState::invitation, std::optional<std::string>());
    publish(&HostState::qr, std::optional<GrayImage>());
    policy_->update(state_.peers, distantPast);
    if (invitationWasOpen && !session_.controller) publishStatus(readyText);
}

void HostModel::removePeer(const std::string& pin) {
    ORVIA_ASSERT_ON(main_);
    // The phone loses the shared folders whatever happens next.
    fileOffers_->library().revokePeer(pin);

    std::vector<PeerRecord> peers;
    std::copy_if(state_.peers.begin(), state_.peers.end(), std::back_inserter(peers),
                 [&](const PeerRecord& peer) { return peer.pin != pin; });
    try {
        vault_->setPeers(peers);
    } catch (const std::exception& error) {
        publishStatus(error.what());
        return;
    }
    publish(&HostState::peers, std::move(peers));
    // New connections of the phone are refused from now on; an open
    // invitation no longer admits unknown phones either.
    policy_->update(state_.peers, distantPast);

    // A `hello` of the phone in progress will not complete.
    if (session_.admission) {
        const auto admitted = channels_.find(*session_.admission);
        if (admitted != channels_.end() && admitted->second->peerPin() == pin) session_.admission.reset();
    }

    std::optional<Uuid> controllerID;
    std::optional<Uuid> mediaID;
    if (session_.controller) controllerID = session_.controller->id();
    if (session_.media) mediaID = session_.media->id();
    if (session_.controller && session_.controller->peerPin() == pin) {
        endRemoteSession(phoneRemoved, Failure::Code::revoked);
    }
    // Every other channel of the phone hears the same.
    const auto open = channels_;
    for (const auto& [id, channel] : open) {
        if (id == controllerID || id == mediaID || channel->peerPin() != pin) continue;
        channel->fail(phoneRemoved, Failure::Code::revoked);
    }
}

}  // namespace orvia
