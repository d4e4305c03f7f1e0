// The two listeners, the announcement of the control port, and the admission
// of connections: the channel cap and the time a channel has to authenticate.
#include <exception>

#include "session/control_service.hpp"
#include "session/host_model.hpp"

namespace orvia {

namespace {

constexpr const char* authenticationTimedOut = "Authentication timed out";

}  // namespace

void HostModel::startListening(const LocalIdentity& identity) {
    const std::weak_ptr<HostModel> weak = weak_from_this();
    Executor* main = &main_;
    auto& transport = *environment_.transport;

    // A new connection hops to the main executor; with the model gone it is
    // cancelled.
    auto accepting = [weak, main](bool isVideo) {
        return [weak, main, isVideo](std::shared_ptr<Connection> connection) {
            main->post([weak, connection = std::move(connection), isVideo]() mutable {
                if (auto model = weak.lock()) {
                    model->acceptConnection(std::move(connection), isVideo);
                } else {
                    connection->cancel();
                }
            });
        };
    };

    // Control port: paired phones, and any phone while an invitation is open.
    auto control = transport.listen(controlPort_, identity, [policy = policy_](const std::string& pin) {
        return policy->allows(pin, true);
    });
    control->setNewConnectionHandler(accepting(false));
    // Listener states arrive on the network queue and hop to the main
    // executor like connections.
    control->setStateHandler([weak, main](ListenerState state, const std::optional<ConnectionError>& error) {
        main->post([weak, state, error] {
            if (auto model = weak.lock()) model->listenerStateChanged(state, error);
        });
    });
    control->start();
    listener_ = control;
    environment_.advertiser->advertise(
        controlServiceDescription(identity.pin(), environment_.hostDisplayName(), control->port()));

    // Video port: paired phones only, even while an invitation is open. Not
    // announced, no state handler.
    auto video = transport.listen(videoPort_, identity, [policy = policy_](const std::string& pin) {
        return policy->allows(pin, false);
    });
    video->setNewConnectionHandler(accepting(true));
    video->start();
    videoListener_ = video;
}

void HostModel::listenerStateChanged(ListenerState state, const std::optional<ConnectionError>& error) {
    ORVIA_ASSERT_ON(main_);
    // Only a failure with an error is reported.
    if (state != ListenerState::failed || !error) return;
    publishStatus(error->description);
}

void HostModel::acceptConnection(std::shared_ptr<Connection> connection, bool isVideo) {
    ORVIA_ASSERT_ON(main_);
    if (channels_.size() >= maximumChannels) {
        connection->cancel();
        return;
    }
    auto channel = Channel::create(std::move(connection));
    channels_[channel->id()] = channel;

    const std::weak_ptr<HostModel> weak = weak_from_this();
    const std::weak_ptr<Channel> weakChannel = channel;
    Executor* main = &main_;

    // On the channel's queue: a video acknowledgement on a video-port channel
    // goes straight to the media route; the controller's ping is answered
    // there when the dispatcher would answer it the same way in the same
    // place (ControlChannelLink); every other message goes to the main
    // executor's dispatcher, in order.
    const auto link = isVideo ? nullptr : std::make_shared<ControlChannelLink>();
    if (link) controlLinks_[channel->id()] = link;
    channel->setOnMessage([weak, weakChannel, isVideo, route = mediaRoute_, main, link](WireMessage message) {
        auto current = weakChannel.lock();
        if (!current) return;
        if (isVideo && message.kind == MessageKind::videoAck) {
            if (auto reason = route->receiveAcknowledgement(message.body, current->id())) current->close(*reason);
            return;
        }
        if (link) {
            if (link->answerOnQueue(*current, message.kind, message.body)) return;
            link->posted();
        }
        main->post([weak, current, isVideo, link, message = std::move(message)]() mutable {
            if (auto model = weak.lock()) {
                model->deliverMessage(message.kind, std::move(message.body), current, isVideo, link.get());
            } else if (link) {
                link->dispatched(false);
            }
        });
    });
    channel->setOnClose([weak, weakChannel, main](const std::string& reason) {
        auto current = weakChannel.lock();
        if (!current) return;
        main->post([weak, current, reason] {
            if (auto model = weak.lock()) model->channelDidClose(current, reason);
        });
    });
    channel->start();

    spawn(main_, [weak, weakChannel] { return authenticationTimeout(weak, weakChannel); });
}

Task<void> HostModel::authenticationTimeout(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel) {
    try {
        co_await sleepFor(authenticationSeconds, ClockKind::continuous);
    } catch (const TaskCancelled&) {
        // Ending the wait early counts as its end.
    }
    auto self = model.lock();
    auto current = channel.lock();
    if (!self || !current) co_return;
    if (self->approved_.contains(current->id())) co_return;
    if (self->pairing_->isWaiting(*current)) co_return;
    current->close(authenticationTimedOut);
}

}  // namespace orvia
