#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/date.hpp"
#include "base/executor.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "core/records/utility_ledger.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "session/state/controls_state.hpp"
#include "session/topics/session_topic.hpp"
#include "session/topics/state_publisher.hpp"

namespace orvia {

// Controls, one topic of the remote session: whether the controller may send
// `utility` requests and hear status updates, the epoch that work of an
// ended session compares against, the ledger of answered requests, the rate
// window and the chain that runs admitted requests one at a time, in arrival
// order, and the answers. The actions themselves are run by the host
// (`Links::run`), since they reach across the session.
//
// After every wait a request's task checks that its session still stands
// (epoch, controller pin, Controls on) and otherwise ends without an answer.
//
// Main executor only. Its tasks hold it weakly.
class Controls final : public SessionTopic, public std::enable_shared_from_this<Controls> {
public:
    static constexpr int requestsPerWindow = 20;
    static constexpr double rateWindowSeconds = 1.0;
    static constexpr int maximumQueued = 7;  // unfinished beyond this: busy

    // What a request's task captured at admission, and the controller id it
    // notes once its turn has come.
    struct Request {
        Uuid epoch;
        std::optional<std::string> pin;
        UtilityRequest request;
        std::weak_ptr<Channel> channel;
        bool usesLedger = false;
        std::optional<Uuid> controllerID;
    };
    // How an action ended: with a result for the controller, answered on the
    // requesting channel already, or dropped because its session is gone.
    struct Outcome {
        enum class Kind { completed, answeredDirectly, dropped };
        Kind kind = Kind::completed;
        UtilityResult result;
        static Outcome completed(UtilityResult result) { return {Kind::completed, std::move(result)}; }
        static Outcome dropped() { return {Kind::dropped, UtilityResult()}; }
        static Outcome answeredDirectly() { return {Kind::answeredDirectly, UtilityResult()}; }
    };

    // What the topic asks of the rest of the host, bound by the owner.
    struct Links {
        StatePublisher publish;
        // Runs an admitted action once its turn has come.
        std::function<Task<Outcome>(Request)> run;
        // The controller's channel; none without one.
        std::function<std::shared_ptr<Channel>()> controller;
        // The session's end: the phone's utilities stop, the volume
        // indicator hides.
        std::function<void()> stopPhoneUtilities;
    };

    explicit Controls(Executor& main, const Clocks& clocks);
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;
    void setLinks(Links links) { links_ = std::move(links); }

    // The controller's `hello`: whether it sends requests and hears status
    // updates.
    void enable(bool requests, bool updates);
    bool enabled() const { return state_.utilityEnabled; }
    bool updatesEnabled() const { return state_.utilityUpdatesEnabled; }
    // The session's epoch: work that compares it sees a session end.
    const Uuid& epoch() const { return state_.utilityEpoch; }

    // The controller's `utility`; throws the refusal for the phone.
    void receive(const Bytes& body, const std::shared_ptr<Channel>& channel);
    // Whether a request admitted under `epoch` from `pin` may still act.
    bool isCurrent(const Uuid& epoch, const std::optional<std::string>& pin) const;
    // Sends an unsolicited status to the controller, when it hears updates.
    void pushStatus(const UtilityStatus& status);

    // Whether a file panel is open: one at a time.
    bool choosingFiles() const { return state_.choosingFiles; }
    void setChoosingFiles(bool choosing) { state_.choosingFiles = choosing; }

    void channelClosed(const Channel& channel) override;
    // The session's end: a new epoch, Controls off, the ledger and queue
    // emptied, no file offered.
    void endSession(const SessionEnd& end) override;

    int queued() const { return state_.queuedUtilities; }
    int rateCount() const { return state_.utilityRateCount; }
    Date rateWindow() const { return state_.utilityRateWindow; }

private:
    void admit(const UtilityRequest& request, const std::shared_ptr<Channel>& channel);
    static void answerRefusal(const std::shared_ptr<Channel>& channel, const Uuid& id, const std::string& text);
    static Task<void> runRequest(std::weak_ptr<Controls> topic, Task<void> previous, Request request);
    void finish(const Request& request, Outcome outcome);
    void lowerQueued(const Uuid& epoch);

    Executor& main_;
    const Clocks& clocks_;
    Links links_;
    ControlsState state_;
};

}  // namespace orvia
