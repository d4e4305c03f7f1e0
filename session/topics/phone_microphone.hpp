#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "core/records/utility_status.hpp"
#include "core/wire/message_kind.hpp"
#include "services/microphone/host_microphone.hpp"
#include "session/state/phone_microphone_state.hpp"
#include "session/topics/session_topic.hpp"
#include "session/topics/state_publisher.hpp"

namespace orvia {

// The phone's microphone as a microphone here, one topic of the remote
// session: the offer that `microphoneStart` makes (token, stream, watchdog),
// the microphone channel that the token attaches once the microphone has
// started, its packets, and every stop (`phoneMicrophoneActive`). It owns the
// microphone service.
//
// Offered, attaching, then attached; any stop returns it to idle. The
// watchdog ends an offer that no channel attaches within `attachSeconds`, and
// a stream whose microphone stalls.
//
// Main executor only. Its tasks hold it weakly and, after each wait, check
// again that their channel and stream are still current.
class PhoneMicrophone final : public SessionTopic, public std::enable_shared_from_this<PhoneMicrophone> {
public:
    static constexpr double watchSeconds = 0.25;
    static constexpr double attachSeconds = 10.0;

    // What the topic asks of the rest of the host, bound by the owner.
    struct Links {
        StatePublisher publish;
        // Whether the user allows the phone's microphone (the diagnostic
        // microphone asks the device instead).
        std::function<bool()> enabled;
        // Gives the channel its role.
        std::function<void(const Channel&)> approve;
    };

    // `diagnostic`: a device handed in stands in for the phone's virtual
    // microphone.
    PhoneMicrophone(Executor& main, const Clocks& clocks, std::unique_ptr<HostMicrophone> microphone,
                    bool diagnostic);
    PhoneMicrophone(const PhoneMicrophone&) = delete;
    PhoneMicrophone& operator=(const PhoneMicrophone&) = delete;
    void setLinks(Links links) { links_ = std::move(links); }

    HostMicrophone& microphone() { return *microphone_; }
    bool isDiagnostic() const { return state_.diagnosticMicrophone; }
    // Whether the user allows a stream. The diagnostic microphone is allowed
    // whenever its device is there, which is asked on the microphone's queue
    // by the offer and the start.
    bool allowed();

    // `microphoneStart`: ends any stream, offers a new one under a fresh token
    // and starts the watchdog. Fails with the refusal for the phone.
    Task<UtilityResult> offer(UtilityRequest request);
    // Ends the offer or the stream and closes its channels; `restore` gives
    // the previous default input back.
    void stop(bool restore);

    bool holds(const Channel& channel) const;
    // `attachMicrophone` with `token`; `authorized` says whether the phone is
    // paired and controls. Throws the refusal for the phone.
    void attach(const std::string& token, const std::shared_ptr<Channel>& channel, bool authorized);
    // A message on the microphone channel; `authorized` as for the attach.
    // Throws the refusal for the phone.
    void receive(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel, bool authorized);
    // The microphone failed while streaming `stream`.
    void failed(const Uuid& stream);
    // The computer's audio status changed: another input chosen ends the
    // phone's.
    void statusChanged(const UtilityStatus& status);

    void channelClosed(const Channel& channel) override;
    // The session's end stops the microphone first of all.
    void endSession(const SessionEnd& end) override;

    const std::optional<std::string>& token() const { return state_.microphoneToken; }
    const std::optional<Uuid>& stream() const { return state_.microphoneStream; }
    const std::shared_ptr<Channel>& channel() const { return state_.microphoneChannel; }
    const TaskHandle& watchdog() const { return state_.microphoneWatchdog; }

private:
    static Task<void> startStream(std::weak_ptr<PhoneMicrophone> topic, std::weak_ptr<Channel> channel, Uuid stream,
                                  bool diagnostic);
    static Task<void> watch(std::weak_ptr<PhoneMicrophone> topic, UtilityRequest request);
    static void acknowledge(const std::weak_ptr<Channel>& channel, const AudioPacket& packet);

    Executor& main_;
    const Clocks& clocks_;
    std::unique_ptr<HostMicrophone> microphone_;
    Links links_;
    PhoneMicrophoneState state_;
};

}  // namespace orvia
