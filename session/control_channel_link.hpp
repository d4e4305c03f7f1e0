#pragma once
#include <atomic>
#include <memory>

#include "base/bytes.hpp"
#include "base/date.hpp"
#include "core/channel/channel.hpp"
#include "core/wire/message_kind.hpp"

namespace orvia {

// What a control-port channel's queue and the main executor share so that
// the queue can answer the controller's `ping` itself, where the main
// executor's dispatcher would answer it the same way and in the same place
// among the channel's replies. Three atomics, nothing else:
// - `waiting`: the channel's messages posted to the main executor and not yet
//   dispatched; their replies are queued on the channel by the time the
//   count drops;
// - `controller`: written by the main executor after each dispatch (the
//   channel holds the controller's role and was not refused) and cleared
//   before a session's farewell is queued on the channel;
// - `heard`: when the queue last answered a ping (the queue's wall clock,
//   which is the model's), control activity that the health check counts.
//
// A ping is answered on the queue only when nothing of the channel waits on
// the main executor, no reply is on its way to the queue, and the channel is
// the controller's: then no earlier reply can come after the pong, and a
// farewell queued later comes after it, as it would had the main executor
// answered first.
class ControlChannelLink {
public:
    // On the channel's queue: answers `ping` there when it may and returns
    // true; otherwise the message goes to the main executor as every other.
    bool answerOnQueue(Channel& channel, MessageKind kind, const Bytes& body) {
        if (kind != MessageKind::ping) return false;
        // In this order: a dispatch that ended has queued its replies first.
        if (waiting_.load() != 0 || channel.sendsQueued() || !controller_.load()) return false;
        heard_.store(channel.queue().clocks().now().sinceReferenceDate);
        channel.sendFromQueue(MessageKind::pong, body);
        return true;
    }

    // On the queue, before a message is posted to the main executor.
    void posted() { waiting_.fetch_add(1); }
    // On the main executor, after the message's dispatch: whether the channel
    // answers the controller's pings now.
    void dispatched(bool controller) {
        controller_.store(controller);
        waiting_.fetch_sub(1);
    }
    // On the main executor, before the channel is told to go.
    void revoke() { controller_.store(false); }

    // The last ping the queue answered, or the distant past.
    Date heard() const { return Date{heard_.load()}; }

private:
    std::atomic<int> waiting_{0};
    std::atomic<bool> controller_{false};
    std::atomic<double> heard_{distantPast.sinceReferenceDate};
};

}  // namespace orvia
