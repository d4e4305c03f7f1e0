// The health clock (every second: idle file channel, silent controller,
// stalled video, permission changes, expired invitation) and the system
// events that end a session (sleep, an inactive session, a locked screen).
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* controllerSilent = "Control connection stopped responding";
constexpr const char* videoStalled = "Live video stopped responding. Reconnect to your Mac.";
constexpr const char* screenRecordingLost = "Screen Recording permission is needed on your Mac";
constexpr const char* invitationExpired = "Pairing invitation expired";
constexpr const char* macSleeping = "Mac is sleeping";
constexpr const char* sessionUnavailable = "Mac session is unavailable";
constexpr const char* macLocked = "Mac is locked";
constexpr const char* lockRequested = "Lock requested";

}  // namespace

void HostModel::healthTick() {
    const Date current = now();

    // An idle file channel.
    if (fileChannel_) {
        const double idle = current.secondsSince(fileActivity_);
        if (idle > (fileOperationInFlight_ ? fileOperationIdleSeconds : fileIdleSeconds)) endFileTransfer();
    }

    // Silence and stalls, unless a recovery already runs (its own timeout
    // decides then). The video check follows even when the first one acted.
    if (!recovery_.valid()) {
        if (controller_ && current.secondsSince(lastControlActivity_) > controllerSilenceSeconds) {
            if (resumeToken_) {
                beginRecovery();
            } else {
                endRemoteSession(controllerSilent, Failure::Code::stopped, false, false);
            }
        }
        if (media_ && mediaRoute_->isStalled(clocks_.uptime())) {
            if (resumeToken_) {
                beginRecovery();
            } else {
                endRemoteSession(videoStalled, Failure::Code::stopped, false, false);
            }
        }
    }

    // Permissions.
    const bool couldControl = state_.controlAllowed;
    publish(&HostState::captureAllowed, environment_.permissions->screenRecordingGranted());
    publish(&HostState::controlAllowed, environment_.permissions->accessibilityGranted());
    if (state_.controlAllowed != couldControl) {
        if (controller_) controller_->sendValue(MessageKind::permissions, PermissionState{state_.controlAllowed});
        if (!state_.controlAllowed) input_->releaseInput();
    }
    if (!state_.captureAllowed && media_) {
        endRemoteSession(screenRecordingLost, Failure::Code::stopped, false, false);
    }

    // The invitation, expired at its `expires` instant.
    if (enrollment_ && enrollment_->expires <= current) {
        cancelPairing();
        publishStatus(invitationExpired);
    }
}

void HostModel::handleWillSleep() { endRemoteSession(macSleeping, Failure::Code::stopped, false, false); }

void HostModel::handleSessionUnavailable() {
    endRemoteSession(sessionUnavailable, Failure::Code::stopped, false, false);
}

void HostModel::handleScreenLocked() { endRemoteSession(macLocked, Failure::Code::stopped, false, false); }

Task<void> HostModel::endSessionAfterLock(std::weak_ptr<HostModel> model, Uuid epoch) {
    try {
        co_await sleepFor(lockDelaySeconds, ClockKind::continuous);
    } catch (const TaskCancelled&) {
        // Ending the wait early counts as its end.
    }
    auto self = model.lock();
    if (!self || self->utilityEpoch_ != epoch) co_return;
    self->endRemoteSession(lockRequested, Failure::Code::stopped, false, false);
}

}  // namespace orvia
