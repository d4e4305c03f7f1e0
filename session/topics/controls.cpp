/*
 * Takes the controller's requests, runs them one after another and sends back their results.
 * receive decodes a message; admit validates it, applies the rate limit, the queue limit and the
 * ledger, and appends a task to the chain. runRequest waits for its predecessor, has the host run
 * the action and passes the outcome to finish. The epoch, the queue count and the ledger are
 * shared by these steps: a request carries the epoch of its admission, and once endSession has
 * begun a new one, older work neither answers nor changes the count.
 */
#include "session/topics/controls.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/utility_actions.hpp"
#include "session/rate_window.hpp"

namespace orvia {

namespace {

constexpr const char* updateForControls = "Update both Orvia apps to use Controls.";
constexpr const char* busyText = "Controls are busy. Try again shortly.";
constexpr const char* alreadyReceivedText = "This action was already received. Refresh to check its result.";
constexpr const char* tooLargeText = "This result is too large to send.";

}  // namespace

Controls::Controls(Executor& main, const Clocks& clocks) : main_(main), clocks_(clocks) {
    // An epoch stands from the start, so requests of the first session have one to carry and
    // compare.
    state_.utilityEpoch = Uuid::random();
}

void Controls::enable(bool requests, bool updates) {
    state_.utilityEnabled = requests;
    // Updates need requests as well: enable(false, true) leaves both off.
    state_.utilityUpdatesEnabled = requests && updates;
}

void Controls::receive(const Bytes& body, const std::shared_ptr<Channel>& channel) {
    if (!state_.utilityEnabled) throw OrviaError::invalid(updateForControls);
    admit(json::decode<UtilityRequest>(body), channel);
}

void Controls::answerRefusal(const std::shared_ptr<Channel>& channel, const Uuid& id, const std::string& text) {
    channel->sendValue(MessageKind::utilityResult, UtilityResult(id, text));
}

void Controls::admit(const UtilityRequest& request, const std::shared_ptr<Channel>& channel) {
    try {
        request.validate();
    } catch (const std::exception& error) {
        answerRefusal(channel, request.id, error.what());
        return;
    }

    // One window a second; refused requests use it up too.
    const Date current = clocks_.now();
    if (windowHasEnded(state_.utilityRateWindow, current, rateWindowSeconds)) {
        state_.utilityRateWindow = current;
        state_.utilityRateCount = 0;
    }
    const auto& row = utilityActionRow(request.action);
    if (row.countsInRateWindow) state_.utilityRateCount += 1;
    // Both limits are tested with >, so the 20th counted request of a window passes and the 21st
    // is refused; a request that finds 7 unfinished ones is still admitted, one that finds 8 is
    // not. This refusal comes before the ledger sees the id, so the phone can send the same
    // request again.
    if (state_.utilityRateCount > requestsPerWindow || state_.queuedUtilities > maximumQueued) {
        answerRefusal(channel, request.id, busyText);
        return;
    }

    bool usesLedger = false;
    if (row.usesLedger) {
        bool isNew = false;
        try {
            isNew = state_.utilityLedger.begin(request.id);
        } catch (const std::exception& error) {
            answerRefusal(channel, request.id, error.what());
            return;
        }
        // A repeated id does not run its action again: the phone gets the stored result, or a
        // notice when none is stored.
        if (!isNew) {
            auto stored = state_.utilityLedger.result(request.id);
            channel->sendValue(MessageKind::utilityResult,
                               stored ? *stored : UtilityResult(request.id, std::string(alreadyReceivedText)));
            return;
        }
        usesLedger = true;
    }

    state_.queuedUtilities += 1;
    Request admitted;
    admitted.epoch = state_.utilityEpoch;
    // The pin, not the channel, ties the request to its phone: if the phone becomes the controller
    // on a new channel within the same epoch, isCurrent still holds and finish answers there.
    admitted.pin = channel->peerPin();
    admitted.request = request;
    admitted.channel = channel;
    admitted.usesLedger = usesLedger;
    // The task it replaces is only released: the new one waits for it.
    state_.utilityTask = spawn(main_, [weak = weak_from_this(), previous = std::move(state_.utilityTask),
                                       admitted = std::move(admitted)]() mutable {
        return runRequest(weak, std::move(previous), std::move(admitted));
    });
}

Task<void> Controls::runRequest(std::weak_ptr<Controls> topic, Task<void> previous, Request request) {
    if (previous.valid()) {
        try {
            co_await previous;
        } catch (...) {
            // Its outcome does not matter; a cancelled session shows below.
        }
        // Releases the finished predecessor, so it is not kept while this request's action runs.
        previous = Task<void>();
    }
    Task<Outcome> action;
    {
        auto self = topic.lock();
        if (!self || self->state_.utilityEpoch != request.epoch) co_return;
        if (auto controller = self->links_.controller()) request.controllerID = controller->id();
        if (!self->isCurrent(request.epoch, request.pin)) {
            self->lowerQueued(request.epoch);
            co_return;
        }
        action = self->links_.run(request);
    }

    Outcome outcome;
    try {
        outcome = co_await std::move(action);
    } catch (const TaskCancelled&) {
        outcome.kind = Outcome::Kind::dropped;
    } catch (const std::exception& error) {
        // A failed action counts as completed with its error text, so finish stores and sends it
        // like any other result.
        outcome = Outcome{Outcome::Kind::completed, UtilityResult(request.request.id, error.what())};
    }
    if (auto self = topic.lock()) self->finish(request, std::move(outcome));
}

bool Controls::isCurrent(const Uuid& epoch, const std::optional<std::string>& pin) const {
    if (state_.utilityEpoch != epoch) return false;
    const auto controller = links_.controller ? links_.controller() : nullptr;
    const auto controllerPin = controller ? controller->peerPin() : std::nullopt;
    return controllerPin == pin && state_.utilityEnabled;
}

void Controls::lowerQueued(const Uuid& epoch) {
    // A request of an ended session must not lower the count of the session that followed, hence
    // the comparison.
    if (state_.utilityEpoch == epoch) state_.queuedUtilities = std::max(state_.queuedUtilities - 1, 0);
}

void Controls::finish(const Request& request, Outcome outcome) {
    if (outcome.kind == Outcome::Kind::completed && !isCurrent(request.epoch, request.pin)) {
        outcome.kind = Outcome::Kind::dropped;
    }
    if (outcome.kind == Outcome::Kind::completed) {
        auto result = std::move(outcome.result);
        // Replaced before the store, so a repeat of the id gets the same short text and not the
        // oversized result.
        if (!result.fitsMessageBody()) result = UtilityResult(request.request.id, std::string(tooLargeText));
        if (request.usesLedger) state_.utilityLedger.store(result);
        if (auto controller = links_.controller()) controller->sendValue(MessageKind::utilityResult, result);
    }
    lowerQueued(request.epoch);
}

void Controls::pushStatus(const UtilityStatus& status) {
    if (!state_.utilityUpdatesEnabled) return;
    auto controller = links_.controller ? links_.controller() : nullptr;
    if (!controller) return;
    UtilityResult result(UtilityResult::unsolicitedID());
    result.status = status;
    controller->sendValue(MessageKind::utilityResult, result);
}

void Controls::channelClosed(const Channel&) {}

void Controls::endSession(const SessionEnd& end) {
    if (end.stage != SessionEndStage::stopWork) return;
    links_.publish(&HostState::offeredFileCount, std::int64_t{0});
    // Work of the old epoch is dropped when it next looks.
    state_.beginNewEpoch();
    // The phone's utilities stop and the volume indicator hides before the
    // queued requests are cancelled.
    if (links_.stopPhoneUtilities) links_.stopPhoneUtilities();
    state_.dropQueuedWork();
}

}  // namespace orvia
