#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "session/state/cancel_task.hpp"

namespace orvia {

// The phone's microphone as a microphone here: its channel, the token that
// attaches it, the stream, the watchdog of the attach, and whether the
// diagnostic microphone stands in for the phone.
struct PhoneMicrophoneState {
    std::shared_ptr<Channel> microphoneChannel;
    // The channel whose attach waits for the microphone's start, and that
    // wait.
    std::shared_ptr<Channel> attachingChannel;
    TaskHandle attachTask;
    std::optional<std::string> microphoneToken;
    std::optional<Uuid> microphoneStream;
    TaskHandle microphoneWatchdog;
    bool diagnosticMicrophone = false;

    // Forgets the stream; the channel is closed by the caller.
    void clearStream() {
        microphoneToken.reset();
        microphoneStream.reset();
        cancelTask(microphoneWatchdog);
        cancelTask(attachTask);
    }
};

}  // namespace orvia
