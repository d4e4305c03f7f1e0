/*
 * Offers a pairing invitation for a limited time, holds one phone's enrolment against it and
 * stores the phone once the user agrees. `open` creates the invitation, `receiveEnrollment` checks
 * a phone's token against it, `approve` asks for the new list to be written and `approved`
 * finishes when that write comes back. Cancelling, expiry and success all end in `close`, and from
 * there in `dropPending`, which takes back an approval that is still set. The links are called
 * without a check, `pin` aside, so they have to be bound first.
 */
#include "session/topics/pairing.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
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
// Says `invitationSeconds` (300) in words; the two have to change together.
constexpr const char* pairingOpen = "Pairing open for five minutes";
constexpr const char* pairedWith = "Paired with ";
constexpr const char* invitationInvalidOrBusy = "Pairing invitation is invalid or busy";
constexpr const char* pairingCancelled = "Pairing cancelled";
constexpr const char* invitationExpired = "Pairing invitation expired";

}  // namespace

Pairing::Pairing(const Clocks& clocks) : clocks_(clocks) {}

void Pairing::open() {
    // Checked before `cancel`, so that a missing identity leaves an invitation that is already
    // open as it was.
    const auto pin = links_.pin ? links_.pin() : std::nullopt;
    if (!pin) {
        links_.publish(&HostState::status, std::string(identityUnavailable));
        return;
    }
    // Comes before the new invitation is stored, since `close` inside it would wipe that one too.
    // Its idle text is replaced by the status published below.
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
    // One enrolment waits at a time: a second phone is refused and the first keeps its place. A
    // refusal changes no state here.
    const bool busy = links_.isApproved(*channel) || pending_.has_value();
    // An invitation made at second 0 is accepted at 299 and refused at 300, in step with `expire`.
    // The token is compared in constant time, so that the duration doesn't tell how much of it
    // matched.
    const bool valid =
        invitation_ && invitation_->expires > clocks_.now() && constantTimeEquals(request.token, invitation_->token);
    if (busy || !valid) throw OrviaError::invalid(invitationInvalidOrBusy);

    // The user decides on the Mac; the phone hears nothing until then.
    const std::string shown = displayName(request.name);
    pending_ = PendingEnrollment{channel, std::move(request), pin};
    links_.publish(&HostState::pendingName, std::optional<std::string>(shown));
}

void Pairing::approve() {
    // A second approval during the write would ask for the same record again.
    if (approval_) return;
    // Checked again because time has passed since the phone enrolled: the invitation may have run
    // out before the health clock noticed.
    if (!pending_ || !invitation_ || !(invitation_->expires > clocks_.now()) ||
        !constantTimeEquals(pending_->enrollment.token, invitation_->token)) {
        cancel();
        return;
    }

    const auto pin = pending_->pin;
    const auto name = pending_->enrollment.name;
    // Shared by this edit and the one in `takeBack`, and so outlives `approval_`, which may be
    // cleared while the write is on its way.
    auto replaced = std::make_shared<Replaced>();
    replaced->added = PeerRecord(pin, name, "", pairedPhonePort);
    approval_ = Approval{++approvals_, pin, replaced};
    // A phone paired again moves to the end with its new name.
    links_.storePeers(
        [pin, replaced](const std::vector<PeerRecord>& stored) -> std::optional<std::vector<PeerRecord>> {
            std::vector<PeerRecord> peers;
            // The note is rebuilt from the list at hand. With stored phones A, B, C and B pairing
            // again, the new list is A, C, B, with the old B and index 1 noted.
            replaced->previous.reset();
            for (std::size_t i = 0; i < stored.size(); ++i) {
                if (stored[i].pin != pin) {
                    peers.push_back(stored[i]);
                } else {
                    replaced->previous = stored[i];
                    replaced->index = i;
                }
            }
            peers.push_back(replaced->added);
            return peers;
        },
        [this, number = approval_->number, name](const PeerListWriter::Outcome& outcome) {
            approved(number, name, outcome);
        });
}

void Pairing::approved(std::uint64_t number, const std::string& name, const PeerListWriter::Outcome& outcome) {
    // If approval 4 lapsed and 5 is being written, the outcome of 4 finds number 5 and is ignored.
    if (!approval_ || approval_->number != number) return;  // lapsed, and taken back
    // Cleared before `cancel` or `close` runs: `dropPending` would otherwise take back the record
    // just written.
    approval_.reset();
    if (outcome.error) {
        // The error stays in the status: cancelling first keeps it from being
        // replaced by the idle text.
        cancel();
        links_.publish(&HostState::status, *outcome.error);
        return;
    }
    links_.publish(&HostState::peers, outcome.stored);

    // The approval lapses with the enrolment, so it still waits.
    const auto channel = pending_->channel;
    // `pending_` is still set here, because `dropPending` clears it together with `approval_`. The
    // phone hears this only after its record is stored.
    channel->sendValue(MessageKind::enrolled, Hello::named(links_.hostName()));
    // The channel stays open, but a session needs a new connection.
    links_.approve(*channel);
    // The new pin is trusted, and enrolment closes even with time left.
    close();
    links_.publish(&HostState::status, pairedWith + name);
}

void Pairing::takeBack(const Approval& approval) {
    links_.storePeers(
        [pin = approval.pin, replaced = approval.replaced](
            const std::vector<PeerRecord>& stored) -> std::optional<std::vector<PeerRecord>> {
            const auto found = std::find_if(stored.begin(), stored.end(),
                                            [&](const PeerRecord& peer) { return peer.pin == pin; });
            // The approval's write failed, or a later change made the record its own.
            if (found == stored.end() || *found != replaced->added) return std::nullopt;
            auto peers = stored;
            peers.erase(peers.begin() + (found - stored.begin()));
            if (replaced->previous) {
                // The old record returns to its place: A, C, B loses the new B and gets the old
                // one at index 1, giving A, B, C. If the list has shrunk meanwhile, the index is
                // capped at its end.
                peers.insert(peers.begin() + static_cast<std::ptrdiff_t>(std::min(replaced->index, peers.size())),
                             *replaced->previous);
            }
            return peers;
        },
        [this](const PeerListWriter::Outcome& outcome) {
            if (outcome.error) {
                links_.publish(&HostState::status, *outcome.error);
            } else if (outcome.wrote) {
                links_.publish(&HostState::peers, outcome.stored);
            }
        });
}

void Pairing::cancel() {
    // Read before `close` clears the invitation. The idle text appears only if one was open and no
    // controller is connected, so it doesn't cover the status of a running session.
    const bool invitationWasOpen = invitation_.has_value();
    if (pending_) pending_->channel->close(pairingCancelled);
    close();
    if (invitationWasOpen && !links_.hasController()) links_.publish(&HostState::status, std::string(readyText));
}

void Pairing::expire(Date now) {
    if (!invitation_ || invitation_->expires > now) return;
    cancel();
    // Published after `cancel`, whose idle text would otherwise be the last word.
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
    // The phone never heard `enrolled`: it is not paired.
    if (approval_) takeBack(*std::exchange(approval_, std::nullopt));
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
