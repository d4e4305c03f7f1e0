#include "session/topics/pairing.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "base/constant_time.hpp"
#include "core/identity/local_identity.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/display_name.hpp"
#include "session/pairing/qr_code.hpp"

namespace orvia {

namespace {

constexpr const char* identityUnavailable = "Orvia identity is unavailable.";
constexpr const char* pairingOpen = "Pairing open for five minutes";
constexpr const char* pairedWith = "Paired with ";
constexpr const char* invitationInvalidOrBusy = "Pairing invitation is invalid or busy";
constexpr const char* pairingCancelled = "Pairing cancelled";
constexpr const char* invitationExpired = "Pairing invitation expired";

}  // namespace

Pairing::Pairing(const Clocks& clocks) : clocks_(clocks) {}

void Pairing::open() {
    const auto pin = links_.pin ? links_.pin() : std::nullopt;
    if (!pin) {
        links_.publish(&HostState::status, std::string(identityUnavailable));
        return;
    }
    cancel();

    PairingInvitation invitation;
    try {
        invitation = PairingInvitation(links_.hostAddress(), links_.controlPort(), *pin, LocalIdentity::randomToken(),
                                       clocks_.now().adding(invitationSeconds), links_.hostName());
    } catch (const std::exception& error) {
        links_.publish(&HostState::status, std::string(error.what()));
        return;
    }
    invitation_ = invitation;

    std::string text;
    try {
        text = invitation.makeText();
    } catch (const std::exception& error) {
        links_.publish(&HostState::status, std::string(error.what()));
        return;
    }
    links_.publish(&HostState::invitation, std::optional<std::string>(text));

    // Until the invitation expires, the control port admits unknown phones.
    links_.trust(invitation.expires);

    // Without a QR code the text still works.
    links_.publish(&HostState::qr, makeQrCode(text));
    links_.publish(&HostState::status, std::string(pairingOpen));
}

void Pairing::receiveEnrollment(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin) {
    auto request = json::decode<Enrollment>(body);
    const bool busy = links_.isApproved(*channel) || pending_.has_value();
    const bool valid =
        invitation_ && invitation_->expires > clocks_.now() && constantTimeEquals(request.token, invitation_->token);
    if (busy || !valid) throw OrviaError::invalid(invitationInvalidOrBusy);

    // The user decides on the Mac; the phone hears nothing until then.
    const std::string shown = displayName(request.name);
    pending_ = PendingEnrollment{channel, std::move(request), pin};
    links_.publish(&HostState::pendingName, std::optional<std::string>(shown));
}

void Pairing::approve() {
    if (!pending_ || !invitation_ || !(invitation_->expires > clocks_.now()) ||
        !constantTimeEquals(pending_->enrollment.token, invitation_->token)) {
        cancel();
        return;
    }

    // A phone paired again moves to the end with its new name.
    const auto pin = pending_->pin;
    const auto name = pending_->enrollment.name;
    const auto& current = links_.publish.state().peers;
    std::vector<PeerRecord> peers;
    std::copy_if(current.begin(), current.end(), std::back_inserter(peers),
                 [&](const PeerRecord& peer) { return peer.pin != pin; });
    peers.emplace_back(pin, name, "", pairedPhonePort);
    try {
        links_.storePeers(peers);
    } catch (const std::exception& error) {
        // The error stays in the status: cancelling first keeps it from being
        // replaced by the idle text.
        cancel();
        links_.publish(&HostState::status, std::string(error.what()));
        return;
    }

    const auto channel = pending_->channel;
    channel->sendValue(MessageKind::enrolled, Hello::named(links_.hostName()));
    // The channel stays open, but a session needs a new connection.
    links_.approve(*channel);
    // The new pin is trusted, and enrolment closes even with time left.
    close();
    links_.publish(&HostState::status, pairedWith + name);
}

void Pairing::cancel() {
    const bool invitationWasOpen = invitation_.has_value();
    if (pending_) pending_->channel->close(pairingCancelled);
    close();
    if (invitationWasOpen && !links_.hasController()) links_.publish(&HostState::status, std::string(readyText));
}

void Pairing::expire(Date now) {
    if (!invitation_ || invitation_->expires > now) return;
    cancel();
    links_.publish(&HostState::status, std::string(invitationExpired));
}

void Pairing::channelClosed(const Channel& channel) {
    if (isWaiting(channel)) dropPending();
}

void Pairing::endSession(const SessionEnd&) {}

bool Pairing::isWaiting(const Channel& channel) const {
    return pending_ && pending_->channel && pending_->channel->id() == channel.id();
}

void Pairing::dropPending() {
    pending_.reset();
    links_.publish(&HostState::pendingName, std::optional<std::string>());
}

void Pairing::close() {
    dropPending();
    invitation_.reset();
    links_.publish(&HostState::invitation, std::optional<std::string>());
    links_.publish(&HostState::qr, std::optional<GrayImage>());
    links_.trust(distantPast);
}

}  // namespace orvia
