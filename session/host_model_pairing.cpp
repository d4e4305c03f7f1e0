// Pairing: the invitation, the enrolment that waits for the user's approval,
// and the removal of a paired phone.
#include "session/host_model.hpp"

namespace orvia {

void HostModel::openPairing() { log_.info("Pairing invitations are not available yet"); }

void HostModel::approveEnrollment() {
    // No enrolment can be approved yet: approval falls back to cancelling.
    cancelPairing();
}

void HostModel::cancelPairing() {
    const bool invitationWasOpen = enrollment_.has_value();
    if (pending_) pending_->channel->close("Pairing cancelled");
    pending_.reset();
    publish(&HostState::pendingName, std::optional<std::string>());
    enrollment_.reset();
    publish(&HostState::invitation, std::optional<std::string>());
    publish(&HostState::qr, std::optional<GrayImage>());
    policy_->update(state_.peers, distantPast);
    if (invitationWasOpen && !controller_) publishStatus(readyText);
}

void HostModel::removePeer(const std::string& pin) { log_.info("Removing a paired phone is not available yet: " + pin); }

void HostModel::handleEnrollment(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin) {
    (void)body;
    (void)pin;
    log_.info("Enrolment not handled on channel " + channel->id().string());
}

}  // namespace orvia
