// The health clock (every second: idle file channel, silent controller,
// stalled video, permission changes, expired invitation) and the system
// events that end a session (sleep, an inactive session, a locked screen).
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* controllerSilent = "Control connection stopped responding";
constexpr const char* videoStalled = "Live video stopped responding. Reconnect to your Mac.";
constexpr const char* screenRecordingLost = "Screen Recording permission is needed on your Mac";
constexpr const char* macSleeping = "Mac is sleeping";
constexpr const char* sessionUnavailable = "Mac session is unavailable";
constexpr const char* macLocked = "Mac is locked";
constexpr const char* lockRequested = "Lock requested";

}  // namespace

void HostModel::healthTick() {
    ORVIA_ASSERT_ON(main_);
    const Date current = now();

    // An idle file channel.
    files_->checkIdle(current);

    // Silence and stalls, unless a recovery already runs (its own timeout
    // decides then). The video check follows even when the first one acted.
    if (!session_.recovery.valid()) {
        noteAnsweredPings();
        if (session_.controller && current.secondsSince(session_.lastControlActivity) > controllerSilenceSeconds) {
            if (session_.resumeToken) {
                beginRecovery();
            } else {
                endRemoteSession(controllerSilent, Failure::Code::stopped);
            }
        }
        if (session_.media && mediaRoute_->isStalled(clocks_.uptime())) {
            if (session_.resumeToken) {
                beginRecovery();
            } else {
                endRemoteSession(videoStalled, Failure::Code::stopped);
            }
        }
    }

    refreshPermissions();

    // The invitation, expired at its `expires` instant.
    pairing_->expire(current);
}

void HostModel::refreshPermissions() {
    ORVIA_ASSERT_ON(main_);
    const bool couldControl = state_.controlAllowed;
    publish(&HostState::captureAllowed, environment_.permissions->screenRecordingGranted());
    publish(&HostState::controlAllowed, environment_.permissions->accessibilityGranted());
    if (state_.controlAllowed != couldControl) {
        if (session_.controller) session_.controller->sendValue(MessageKind::permissions, PermissionState{state_.controlAllowed});
        if (!state_.controlAllowed) remoteInput_->service().releaseInput();
    }
    if (!state_.captureAllowed && session_.media) {
        endRemoteSession(screenRecordingLost, Failure::Code::stopped);
    }
}

void HostModel::handleWillSleep() { endRemoteSession(macSleeping, Failure::Code::stopped); }

void HostModel::handleSessionUnavailable() {
    ORVIA_ASSERT_ON(main_);
    endRemoteSession(sessionUnavailable, Failure::Code::stopped);
}

void HostModel::handleScreenLocked() { endRemoteSession(macLocked, Failure::Code::stopped); }

Task<void> HostModel::endSessionAfterLock(std::weak_ptr<HostModel> model, Uuid epoch) {
    try {
        co_await sleepFor(lockDelaySeconds, ClockKind::continuous);
    } catch (const TaskCancelled&) {
        // Ending the wait early counts as its end.
    }
    auto self = model.lock();
    if (!self || self->controls_->epoch() != epoch) co_return;
    self->endRemoteSession(lockRequested, Failure::Code::stopped);
}

}  // namespace orvia
