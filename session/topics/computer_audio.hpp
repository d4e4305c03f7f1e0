#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "core/wire/message_kind.hpp"
#include "services/audio/host_audio.hpp"
#include "session/topics/session_topic.hpp"

namespace orvia {

// The computer's audio on the phone, one topic of the remote session: the
// offer that `audioStart` makes (token, app, stream), the audio channel that
// the token attaches, the capture that feeds it while the computer's own
// output is silenced, and every stop. It owns the capture service.
//
// Offered, then attached; any stop returns it to idle. A new offer ends the
// previous stream but keeps the output silenced; every other stop puts the
// output back. An offer that no channel attaches within `attachSeconds` is
// withdrawn.
//
// Main executor only. Its tasks hold it weakly and, while they wait, check
// again that their channel and session are still current.
class ComputerAudio final : public SessionTopic, public std::enable_shared_from_this<ComputerAudio> {
public:
    static constexpr double attachSeconds = 12.0;

    // What happens to the computer's output when the audio stops.
    enum class MacOutput { keepSilenced, putBack };

    // What the topic asks of the rest of the host, bound by the owner.
    struct Links {
        // Silences the computer's output for the phone; fails with a text
        // for the phone.
        std::function<Task<void>()> silenceOutput;
        // Puts the output back, if it was silenced.
        std::function<void()> putBackOutput;
        // The current session's epoch; none once the session is gone.
        std::function<std::optional<Uuid>()> sessionEpoch;
    };

    ComputerAudio(Executor& main, std::unique_ptr<HostAudio> capture, bool allowsCapture);
    ComputerAudio(const ComputerAudio&) = delete;
    ComputerAudio& operator=(const ComputerAudio&) = delete;
    void setLinks(Links links) { links_ = std::move(links); }

    // The capture service: its list of audio sources serves Controls too.
    HostAudio& capture() { return *capture_; }

    // `audioStart`: ends any stream (the output stays silenced), offers a new
    // one under a fresh token and starts the attach watchdog. Throws the
    // refusal for the phone.
    UtilityResult offer(const UtilityRequest& request);
    // Ends the offer or the stream, closing the audio channel.
    void stop(MacOutput output);

    // Whether `channel` is the attached audio channel.
    bool holds(const Channel& channel) const;
    // `attachAudio` with `token`: the channel becomes the audio channel and
    // the capture starts; the phone hears the stream id once capture runs
    // and the output is silenced. `fromController` says whether the phone is
    // paired and controls. Throws the refusal for the phone.
    void attach(const std::string& token, const std::shared_ptr<Channel>& channel, bool fromController);
    // A message on the audio channel: `ping` is answered, anything else
    // closes it.
    void receive(MessageKind kind, const std::shared_ptr<Channel>& channel);

    // A channel closed: when it is the audio channel, the audio stops.
    void channelClosed(const Channel& channel) override;
    // The remote session ends (its first stage): the audio stops, the output
    // is put back, and the capture forgets its sources.
    void endSession(const SessionEnd& end) override;

    // What is offered or attached.
    const std::optional<Uuid>& stream() const { return streamID_; }
    const std::optional<std::string>& app() const { return appID_; }
    bool tokenOutstanding() const { return token_.has_value(); }
    // Whether `token` would attach the offered stream now.
    bool accepts(const std::string& token) const;
    const std::shared_ptr<Channel>& channel() const { return channel_; }

private:
    static Task<void> startStream(std::weak_ptr<ComputerAudio> topic, std::weak_ptr<Channel> channel, Uuid stream,
                                  std::optional<std::string> sourceID, std::optional<Uuid> epoch);
    static Task<void> watchAttach(std::weak_ptr<ComputerAudio> topic, Uuid stream);

    Executor& main_;
    std::unique_ptr<HostAudio> capture_;
    const bool allowsCapture_;
    Links links_;

    std::shared_ptr<Channel> channel_;
    std::optional<std::string> token_;
    std::optional<std::string> appID_;
    std::optional<Uuid> streamID_;
    TaskHandle startTask_;
};

}  // namespace orvia
