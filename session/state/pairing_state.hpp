#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/channel/channel.hpp"
#include "core/records/handshake.hpp"
#include "core/records/invitation.hpp"

namespace orvia {

// Pairing: the open invitation and the enrolment that waits for the user's
// approval. A session's end leaves both alone.
struct PairingState {
    struct PendingEnrollment {
        std::shared_ptr<Channel> channel;
        Enrollment enrollment;
        std::string pin;
    };

    std::optional<PairingInvitation> enrollment;
    std::optional<PendingEnrollment> pending;
};

}  // namespace orvia
