#pragma once
#include <memory>

#include "core/channel/channel.hpp"
#include "screen/route/media_sink.hpp"

namespace orvia {

// The media channel as the media route's sink: forwards each message to the
// channel's own send. Holds the channel weakly; a released channel drops what
// it is sent.
class ChannelMediaSink final : public MediaSink {
public:
    explicit ChannelMediaSink(const std::shared_ptr<Channel>& channel) : channel_(channel), id_(channel->id()) {}

    Uuid id() const override { return id_; }
    void send(WireMessage message) override {
        if (auto channel = channel_.lock()) channel->send(message.kind, std::move(message.body));
    }

private:
    std::weak_ptr<Channel> channel_;
    Uuid id_;
};

}  // namespace orvia
