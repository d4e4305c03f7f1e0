#pragma once
#include "base/uuid.hpp"
#include "core/wire/wire_message.hpp"

namespace orvia {

// Where the media route sends live video: the media channel that the phone
// attached with `attachVideo`. The channel adapter forwards `send` to the
// channel's own send without a completion.
class MediaSink {
public:
    virtual ~MediaSink() = default;

    // The channel's id; acknowledgements are accepted only from this channel.
    virtual Uuid id() const = 0;

    // Queues the message on the channel; never fails and never blocks on the
    // channel's queue.
    virtual void send(WireMessage message) = 0;
};

}  // namespace orvia
