// The end of a remote session, whatever its cause, in one fixed order; and
// what the close of an accepted channel means for the session.
#include <exception>

#include "core/json/json.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* heldInputReleased = "Remote session stopped; held input released.";

}  // namespace

void HostModel::endRemoteSession(const std::string& reason, std::optional<Failure::Code> code, bool keepAdmission,
                                 bool restore) {
    // The phone's audio and microphone.
    stopPhoneMicrophone(restore);
    stopPhoneAudio(true);
    audioCapture_->stopCapture();
    audioCapture_->clearApps();
    publish(&HostState::offeredFileCount, std::int64_t{0});

    // Controls: work of the old epoch is dropped when it next looks.
    utilityEpoch_ = Uuid::random();
    utilityEnabled_ = false;
    utilityUpdatesEnabled_ = false;
    utilityLedger_ = UtilityRequestLedger();
    utilities_->stopPhoneUtilities();
    if (onRemoteAudioAdjustment_) onRemoteAudioAdjustment_(std::nullopt);
    if (utilityTask_.valid()) {
        utilityTask_.cancel();
        utilityTask_ = Task<void>();
    }
    queuedUtilities_ = 0;

    queuedSource_.reset();
    sourceRequestID_.reset();

    // Files.
    if (finderRevealTask_.valid()) {
        finderRevealTask_.cancel();
        finderRevealTask_ = TaskHandle();
    }
    endFileTransfer();
    fileToken_.reset();
    recentUploads_.clear();

    // A hand-off candidate hears the reason too.
    if (handoffLease_) {
        if (auto candidate = handoffLease_->candidateId()) {
            auto found = channels_.find(*candidate);
            if (found != channels_.end() && !same(found->second, controller_)) found->second->fail(reason, code);
        }
    }
    if (recovery_.valid()) {
        recovery_.cancel();
        recovery_ = TaskHandle();
    }
    handoffLease_.reset();
    resumeToken_.reset();
    if (!keepAdmission) admission_.reset();
    streamingActivity_.reset();

    // Remote input.
    input_->releaseInput();
    input_->setBounds(ScreenRect{});
    inputPausedForFocus_ = false;
    inputLog_.notice(heldInputReleased);

    mediaRoute_->attach(nullptr);

    // Tell the phone, then close its control and media channels.
    auto media = media_;
    if (controller_) {
        Bytes body;
        bool encoded = true;
        try {
            body = json::encodeBytes(Failure(reason, code));
        } catch (const std::exception&) {
            encoded = false;
        }
        if (encoded) {
            // The controller is held weakly: a released one has cancelled its
            // connection already. Its media channel is closed either way; when
            // the controller's own close ended the session, the controller is
            // gone by the time this runs.
            controller_->send(MessageKind::failure, std::move(body),
                              [controller = std::weak_ptr<Channel>(controller_), reason, media] {
                                  closeChannelsWithReason(controller.lock(), reason, media);
                              });
        } else {
            closeChannelsWithReason(controller_, reason, media);
        }
    } else if (media) {
        media->close(reason);
    }

    controller_.reset();
    media_.reset();
    sessionToken_.reset();
    publish(&HostState::connectedName, std::optional<std::string>());
    sourceID_.reset();
    lastPointerRevision_ = 0;
    cursorTIFF_.reset();
    sentCursorImage_.reset();

    publishStatus(reason);

    // Stop capture behind whatever the capture chain runs now.
    transitioning_ = true;
    captureRevision_ += 1;
    if (captureTask_.valid()) captureTask_.cancel();
    captureTask_ = spawn(main_, [weak = weak_from_this(), previous = std::move(captureTask_),
                                 revision = captureRevision_]() mutable {
        return runCaptureStop(weak, std::move(previous), revision);
    });
}

void HostModel::closeChannelsWithReason(const std::shared_ptr<Channel>& controller, const std::string& reason,
                                        const std::shared_ptr<Channel>& media) {
    if (controller) controller->close(reason);
    if (media) media->close(reason);
}

void HostModel::channelDidClose(const std::shared_ptr<Channel>& channel, const std::string& reason) {
    channels_.erase(channel->id());
    approved_.erase(channel->id());

    if (same(channel, microphoneChannel_)) stopPhoneMicrophone(false);
    if (same(channel, audioChannel_)) stopPhoneAudio(true);
    if (same(channel, fileChannel_)) endFileTransfer();
    if (handoffLease_) handoffLease_->clear(channel->id());
    if (admission_ == channel->id()) admission_.reset();
    if (pending_ && same(pending_->channel, channel)) {
        pending_.reset();
        publish(&HostState::pendingName, std::optional<std::string>());
    }
    if (same(channel, controller_) || same(channel, media_)) {
        if (resumeToken_) {
            beginRecovery();
        } else {
            endRemoteSession(reason, Failure::Code::stopped, false, false);
        }
    }
}

bool HostModel::same(const std::shared_ptr<Channel>& a, const std::shared_ptr<Channel>& b) {
    return a && b && a->id() == b->id();
}

}  // namespace orvia
