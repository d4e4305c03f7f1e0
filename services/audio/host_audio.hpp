#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/audio.hpp"
#include "core/records/utility_app.hpp"
#include "core/wire/wire_message.hpp"

namespace orvia {

// Where captured Mac audio goes: the phone's audio channel. The session's
// adapter holds the channel weakly; once it is gone, sends are dropped and
// never complete.
class AudioPacketSink {
public:
    virtual ~AudioPacketSink() = default;

    // Queues one message; `completion` runs on the channel's queue once it
    // has been written.
    virtual void send(WireMessage message, std::function<void()> completion) = 0;
    // Fails the channel with `text` and no failure code.
    virtual void fail(const std::string& text) = 0;
};

// One listed audio source: the phone's row and, while its application runs as
// listed, where the application is described (for its icon).
struct AudioSource {
    UtilityApp app;
    std::optional<std::string> location;
};

// Captures Mac audio for the phone.
class HostAudio {
public:
    virtual ~HostAudio() = default;

    // The running apps that can be captured, each with a stable id and its
    // application's location, from one look at the running applications.
    virtual Task<std::vector<AudioSource>> audioSources() = 0;
    // The bundle identifier recorded for a source id.
    virtual std::optional<std::string> sourceApplication(const std::string& sourceID) const = 0;
    // Empties the table of audio-source apps.
    virtual void clearApps() = 0;

    // Captures `sourceID` (all Mac audio when absent) as stream `stream` and
    // sends its packets to `sink` (none in the self-test); `onPacket`, when
    // set, sees every packet on the capture's queue. Throws a text for the
    // user.
    virtual Task<void> startCapture(Uuid stream, std::optional<std::string> sourceID,
                                    std::shared_ptr<AudioPacketSink> sink,
                                    std::function<void(const AudioPacket&)> onPacket) = 0;
    // Ends the capture without waiting for it; harmless when nothing is
    // captured. A later start begins only once this capture has ended.
    virtual void stopCapture() = 0;
};

}  // namespace orvia
