// Pairing: the window's entry points into the pairing topic, the links it
// asks the host through, and the removal of a paired phone (which ends the
// session of that phone).
#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "core/records/display_name.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* phoneRemoved = "This iPhone was removed on your Mac. Pair again to reconnect.";
constexpr const char* fallbackHostName = "Mac";

}  // namespace

std::string HostModel::hostName() const {
    // The phone refuses an invitation whose name is longer than a display
    // name, so the Mac's name is cut like one.
    const auto name = environment_.hostDisplayName ? environment_.hostDisplayName() : std::nullopt;
    return displayName(name.value_or(fallbackHostName));
}

void HostModel::openPairing() {
    ORVIA_ASSERT_ON(main_);
    pairing_->open();
}

void HostModel::approveEnrollment() {
    ORVIA_ASSERT_ON(main_);
    pairing_->approve();
}

void HostModel::cancelPairing() {
    ORVIA_ASSERT_ON(main_);
    pairing_->cancel();
}

Pairing::Links HostModel::pairingLinks() {
    const std::weak_ptr<HostModel> weak = weak_from_this();
    return {
        .publish = statePublisher(),
        .pin = [weak]() -> std::optional<std::string> {
            auto model = weak.lock();
            if (!model || !model->identity_) return std::nullopt;
            return model->identity_->pin();
        },
        .hostAddress = [weak] {
            auto model = weak.lock();
            return model ? model->environment_.localHostAddress() : std::string();
        },
        // The listener's own port is the control port; it differs only when
        // the port was left to the system.
        .controlPort = [weak]() -> std::uint16_t {
            auto model = weak.lock();
            if (!model) return 0;
            return model->listener_ ? model->listener_->port() : model->controlPort_;
        },
        .hostName = [weak] {
            auto model = weak.lock();
            return model ? model->hostName() : std::string();
        },
        .storePeers =
            [weak](PeerListWriter::Edit edit, PeerListWriter::Done done) {
                auto model = weak.lock();
                if (!model) return;
                model->peerWriter_->change(std::move(edit), [weak, done = std::move(done)](const auto& outcome) {
                    if (auto alive = weak.lock()) done(outcome);
                });
            },
        .trust =
            [weak](Date until) {
                if (auto model = weak.lock()) model->policy_->update(model->state_.peers, until);
            },
        .isApproved = [weak](const Channel& channel) {
            auto model = weak.lock();
            return model && model->approved_.contains(channel.id());
        },
        .approve =
            [weak](const Channel& channel) {
                if (auto model = weak.lock()) model->approved_.insert(channel.id());
            },
        .hasController = hasControllerLink(),
    };
}

void HostModel::removePeer(const std::string& pin) {
    ORVIA_ASSERT_ON(main_);
    // The phone loses the shared folders whatever happens next.
    fileOffers_->library().revokePeer(pin);

    // The removal takes effect once written, on every channel of the phone
    // but one that it opens meanwhile to enrol again: pairing it after the
    // removal is the user's later choice.
    std::set<Uuid> targeted;
    for (const auto& [id, channel] : channels_) {
        if (channel->peerPin() == pin) targeted.insert(id);
    }
    peerWriter_->change(
        [pin](const std::vector<PeerRecord>& stored) -> std::optional<std::vector<PeerRecord>> {
            std::vector<PeerRecord> peers;
            std::copy_if(stored.begin(), stored.end(), std::back_inserter(peers),
                         [&](const PeerRecord& peer) { return peer.pin != pin; });
            return peers;
        },
        [weak = weak_from_this(), pin, targeted](const PeerListWriter::Outcome& outcome) {
            if (auto model = weak.lock()) model->finishRemoval(pin, targeted, outcome);
        });
}

void HostModel::finishRemoval(const std::string& pin, const std::set<Uuid>& targeted,
                              const PeerListWriter::Outcome& outcome) {
    if (outcome.error) {
        publishStatus(*outcome.error);
        return;
    }
    publish(&HostState::peers, outcome.stored);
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
        if (!targeted.contains(id) && pairing_->isWaiting(*channel)) continue;
        channel->fail(phoneRemoved, Failure::Code::revoked);
    }
}

}  // namespace orvia
