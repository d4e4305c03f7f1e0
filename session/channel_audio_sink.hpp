#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/channel/channel.hpp"
#include "services/audio/host_audio.hpp"

namespace orvia {

// The phone's audio channel as the sink of captured Mac audio: forwards each
// packet to the channel's own send, and a capture failure to its `fail`.
// Holds the channel weakly; once the channel is gone, packets are dropped
// (their completions never run) and failures go nowhere. Any thread.
class ChannelAudioSink final : public AudioPacketSink {
public:
    explicit ChannelAudioSink(const std::shared_ptr<Channel>& channel) : channel_(channel) {}

    void send(WireMessage message, std::function<void()> completion) override {
        if (auto channel = channel_.lock()) channel->send(message.kind, std::move(message.body), std::move(completion));
    }
    void fail(const std::string& text) override {
        if (auto channel = channel_.lock()) channel->fail(text);
    }

private:
    std::weak_ptr<Channel> channel_;
};

}  // namespace orvia
