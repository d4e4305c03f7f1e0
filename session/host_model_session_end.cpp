// The end of a remote session, whatever its cause, in one fixed order; and
// what the close of an accepted channel means for the session.
#include <exception>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* heldInputReleased = "Remote session stopped; held input released.";

}  // namespace

void HostModel::endRemoteSession(const std::string& reason, std::optional<Failure::Code> code,
                                 SessionEndOptions options, std::function<void()> farewellSent) {
    ORVIA_ASSERT_ON(main_);
    // The phone's audio and microphone.
    stopPhoneMicrophone(options.restoreInputDevice);
    audio_->endSession();
    publish(&HostState::offeredFileCount, std::int64_t{0});

    // Controls: work of the old epoch is dropped when it next looks.
    controls_.endSession();
    utilities_.controls->stopPhoneUtilities();
    if (onRemoteAudioAdjustment_) onRemoteAudioAdjustment_(std::nullopt);

    screen_.dropSourceRequest();

    // Files.
    endFileTransfer();
    files_.endSession();

    // A hand-off candidate hears the reason too.
    if (session_.handoffLease) {
        if (auto candidate = session_.handoffLease->candidateId()) {
            auto found = channels_.find(*candidate);
            if (found != channels_.end() && !same(found->second, session_.controller)) found->second->fail(reason, code);
        }
    }
    session_.endRecovery(options.keepAdmission);
    screen_.streamingActivity.reset();

    // Remote input.
    input_->releaseInput();
    input_->setBounds(ScreenRect{});
    remoteInput_.inputPausedForFocus = false;
    inputLog_.notice(heldInputReleased);

    mediaRoute_->attach(nullptr);

    // Tell the phone, then close its control and media channels.
    auto media = session_.media;
    if (session_.controller) {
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
            session_.controller->send(MessageKind::failure, std::move(body),
                                      [controller = std::weak_ptr<Channel>(session_.controller), reason, media,
                                       main = &main_, sent = std::move(farewellSent)]() mutable {
                                          closeChannelsWithReason(controller.lock(), reason, media);
                                          if (sent) main->post(std::move(sent));
                                      });
        } else {
            closeChannelsWithReason(session_.controller, reason, media);
            if (farewellSent) main_.post(std::move(farewellSent));
        }
    } else {
        if (media) media->close(reason);
        if (farewellSent) main_.post(std::move(farewellSent));
    }

    session_.dropController();
    publish(&HostState::connectedName, std::optional<std::string>());
    screen_.forgetSourceAndCursor();
    // The next session chooses only from a list it has been sent.
    publish(&HostState::sources, std::vector<CaptureSource>{});

    publishStatus(reason);

    stopCaptureBehindChain();
}

void HostModel::quit(std::function<void()> done) {
    ORVIA_ASSERT_ON(main_);
    // Whichever comes first, the farewell's completion or the limit, calls
    // `done`; both run on the main executor.
    struct Pending {
        std::function<void()> done;
        std::optional<TimerId> limit;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(done), std::nullopt});
    auto finish = [pending, main = &main_] {
        if (!pending->done) return;
        if (pending->limit) main->cancel(*pending->limit);
        auto run = std::exchange(pending->done, nullptr);
        run();
    };
    // No phone connects or resumes while the program says farewell.
    if (listener_) listener_->cancel();
    if (videoListener_) videoListener_->cancel();
    environment_.advertiser->stop();
    pending->limit = main_.postAfter(farewellLimitSeconds, ClockKind::uptime, finish);
    endRemoteSession(stoppedOnMacText, Failure::Code::stopped, {.restoreInputDevice = true}, finish);
}

void HostModel::stopCaptureBehindChain() {
    screen_.transitioning = true;
    screen_.captureRevision += 1;
    if (screen_.captureTask.valid()) screen_.captureTask.cancel();
    screen_.captureTask = spawn(main_, [weak = weak_from_this(), previous = std::move(screen_.captureTask),
                                 revision = screen_.captureRevision]() mutable {
        return runCaptureStop(weak, std::move(previous), revision);
    });
}

void HostModel::closeChannelsWithReason(const std::shared_ptr<Channel>& controller, const std::string& reason,
                                        const std::shared_ptr<Channel>& media) {
    if (controller) controller->close(reason);
    if (media) media->close(reason);
}

void HostModel::channelDidClose(const std::shared_ptr<Channel>& channel, const std::string& reason) {
    ORVIA_ASSERT_ON(main_);
    channels_.erase(channel->id());
    approved_.erase(channel->id());

    if (same(channel, phoneMicrophone_.microphoneChannel) || same(channel, phoneMicrophone_.attachingChannel)) {
        stopPhoneMicrophone(false);
    }
    audio_->channelClosed(*channel);
    if (same(channel, files_.fileChannel)) endFileTransfer();
    if (session_.handoffLease) session_.handoffLease->clear(channel->id());
    if (session_.admission == channel->id()) session_.admission.reset();
    if (pairing_.pending && same(pairing_.pending->channel, channel)) {
        pairing_.pending.reset();
        publish(&HostState::pendingName, std::optional<std::string>());
    }
    if (same(channel, session_.controller) || same(channel, session_.media)) {
        if (session_.resumeToken) {
            beginRecovery();
        } else {
            endRemoteSession(reason, Failure::Code::stopped);
        }
    }
}

bool HostModel::same(const std::shared_ptr<Channel>& a, const std::shared_ptr<Channel>& b) {
    return a && b && a->id() == b->id();
}

}  // namespace orvia
