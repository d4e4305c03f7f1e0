#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "session/state/cancel_task.hpp"

namespace orvia {

// The computer's audio on the phone: the audio channel, the token that
// attaches it, the app and stream it carries, and the task that starts it.
struct ComputerAudioState {
    std::shared_ptr<Channel> audioChannel;
    std::optional<std::string> audioToken;
    std::optional<std::string> audioAppID;
    std::optional<Uuid> audioStreamID;
    TaskHandle audioTask;

    // Forgets the stream; the channel is closed by the caller.
    void clearStream() {
        audioToken.reset();
        audioAppID.reset();
        audioStreamID.reset();
        cancelTask(audioTask);
    }
};

}  // namespace orvia
