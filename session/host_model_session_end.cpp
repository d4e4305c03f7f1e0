// The end of a remote session, whatever its cause, in one fixed order; and
// what the close of an accepted channel means for the session.
#include <exception>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "session/host_model.hpp"

namespace orvia {

void HostModel::endRemoteSession(const std::string& reason, std::optional<Failure::Code> code,
                                 SessionEndOptions options, std::function<void()> farewellSent) {
    ORVIA_ASSERT_ON(main_);
    // The topics stop their work: the phone's microphone and audio, Controls,
    // the source request, files.
    endTopics(SessionEndStage::stopWork, options);

    // A hand-off candidate hears the reason too.
    if (session_.handoffLease) {
        if (auto candidate = session_.handoffLease->candidateId()) {
            auto found = channels_.find(*candidate);
            if (found != channels_.end() && !same(found->second, session_.controller)) found->second->fail(reason, code);
        }
    }
    session_.endRecovery(options.keepAdmission);
    // Streaming ends and held input is released.
    endTopics(SessionEndStage::recoveryEnded, options);

    mediaRoute_->attach(nullptr);

    // Tell the phone, then close its control and media channels. Its queue
    // answers no ping after the farewell.
    revokeControllerPings();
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
    // The source shown and the cursor are forgotten.
    endTopics(SessionEndStage::phoneTold, options);

    publishStatus(reason);

    // Capture stops.
    endTopics(SessionEndStage::statusShown, options);
}

std::vector<SessionTopic*> HostModel::topicsInOrder() {
    return {
        phoneMicrophone_.get(), audio_.get(), controls_.get(), screen_.get(), files_.get(), remoteInput_.get(),
        pairing_.get(),
    };
}

void HostModel::endTopics(SessionEndStage stage, const SessionEndOptions& options) {
    const SessionEnd end{stage, options};
    for (auto* topic : topicsInOrder()) topic->endSession(end);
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

void HostModel::closeChannelsWithReason(const std::shared_ptr<Channel>& controller, const std::string& reason,
                                        const std::shared_ptr<Channel>& media) {
    if (controller) controller->close(reason);
    if (media) media->close(reason);
}

void HostModel::channelDidClose(const std::shared_ptr<Channel>& channel, const std::string& reason) {
    ORVIA_ASSERT_ON(main_);
    channels_.erase(channel->id());
    controlLinks_.erase(channel->id());
    approved_.erase(channel->id());

    for (auto* topic : topicsInOrder()) topic->channelClosed(*channel);
    if (session_.handoffLease) session_.handoffLease->clear(channel->id());
    if (session_.admission == channel->id()) session_.admission.reset();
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
