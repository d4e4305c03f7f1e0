#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/date.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "core/lease/handoff_lease.hpp"
#include "session/state/cancel_task.hpp"

namespace orvia {

// The controller's session: its control and media channels, the channel
// being admitted, the session token the welcome handed out, and the resume
// token, hand-off lease and recovery that let the phone come back.
struct RemoteSessionState {
    std::shared_ptr<Channel> controller;
    std::shared_ptr<Channel> media;
    std::optional<Uuid> admission;
    std::optional<std::string> sessionToken;
    std::optional<HandoffLease> handoffLease;
    std::optional<std::string> resumeToken;
    TaskHandle recovery;
    Date lastControlActivity = distantPast;

    void cancelRecovery() { cancelTask(recovery); }

    // Ends recovery and hand-off; the admission too unless it is kept.
    void endRecovery(bool keepAdmission) {
        cancelRecovery();
        handoffLease.reset();
        resumeToken.reset();
        if (!keepAdmission) admission.reset();
    }

    // Forgets the controller's channels and token (after they were told).
    void dropController() {
        controller.reset();
        media.reset();
        sessionToken.reset();
    }
};

}  // namespace orvia
