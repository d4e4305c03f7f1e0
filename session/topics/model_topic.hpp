#pragma once
#include <functional>
#include <utility>

#include "session/topics/session_topic.hpp"

namespace orvia {

// A topic whose state and work still live in the host model: its parts of a
// session's end and of a channel close, as the model's own callbacks, so
// that it keeps its place in the one order of the topics.
class ModelTopic final : public SessionTopic {
public:
    struct Parts {
        std::function<void(const SessionEnd&)> endSession;
        std::function<void(const Channel&)> channelClosed;
    };

    void bind(Parts parts) { parts_ = std::move(parts); }

    void channelClosed(const Channel& channel) override {
        if (parts_.channelClosed) parts_.channelClosed(channel);
    }
    void endSession(const SessionEnd& end) override {
        if (parts_.endSession) parts_.endSession(end);
    }

private:
    Parts parts_;
};

}  // namespace orvia
