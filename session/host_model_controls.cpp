// Admission, ordering and answers of the controller's Controls requests.
// Admitted requests run one at a time on the main executor, in arrival order:
// each task waits for the one admitted before it. After every wait a task
// checks that its session still stands (epoch, controller pin, Controls on)
// and otherwise ends without an answer.
#include <algorithm>
#include <exception>

#include "core/orvia_error.hpp"
#include "core/records/utility_actions.hpp"
#include "core/records/utility_result.hpp"
#include "session/host_model.hpp"
#include "session/rate_window.hpp"

namespace orvia {

namespace {

constexpr const char* busyText = "Controls are busy. Try again shortly.";
constexpr const char* alreadyReceivedText = "This action was already received. Refresh to check its result.";
constexpr const char* tooLargeText = "This result is too large to send.";

}  // namespace

// Sends the refusal on the channel that asked and touches neither the queue count nor the ledger.
// A request refused as invalid or busy has not been entered in the ledger, so the same id can be
// sent again later.
void HostModel::answerUtilityRefusal(const std::shared_ptr<Channel>& channel, const Uuid& id,
                                     const std::string& text) {
    channel->sendValue(MessageKind::utilityResult, UtilityResult(id, text));
}

void HostModel::admitUtilityRequest(const UtilityRequest& request, const std::shared_ptr<Channel>& channel) {
    try {
        request.validate();
    } catch (const std::exception& error) {
        answerUtilityRefusal(channel, request.id, error.what());
        return;
    }

    // One window a second; refused requests use it up too.
    const Date current = now();
    // The window is fixed, not sliding: the first valid request after its end opens a new one and
    // sets the count to zero. Invalid requests returned above and are not counted.
    if (windowHasEnded(controls_.utilityRateWindow, current, utilityRateWindowSeconds)) {
        controls_.utilityRateWindow = current;
        controls_.utilityRateCount = 0;
    }
    const auto& row = utilityActionRow(request.action);
    if (row.countsInRateWindow) controls_.utilityRateCount += 1;
    // The rate count already includes this request, the queue count does not. So the limit's last
    // request still passes and the next one is refused, while a queue standing exactly at its
    // maximum takes one more. An action that is not counted is still refused while the window is
    // over its limit.
    if (controls_.utilityRateCount > utilityRequestsPerWindow || controls_.queuedUtilities > maximumQueuedUtilities) {
        answerUtilityRefusal(channel, request.id, busyText);
        return;
    }

    bool usesLedger = false;
    if (row.usesLedger) {
        bool isNew = false;
        try {
            isNew = controls_.utilityLedger.begin(request.id);
        } catch (const std::exception& error) {
            answerUtilityRefusal(channel, request.id, error.what());
            return;
        }
        if (!isNew) {
            // A repeated id does not run the action again. It gets the stored result, or the text
            // when none is stored, as while the first request is still waiting or running.
            auto stored = controls_.utilityLedger.result(request.id);
            channel->sendValue(MessageKind::utilityResult,
                               stored ? *stored : UtilityResult(request.id, std::string(alreadyReceivedText)));
            return;
        }
        usesLedger = true;
    }

    controls_.queuedUtilities += 1;
    UtilityRequestContext context;
    context.epoch = controls_.utilityEpoch;
    context.pin = channel->peerPin();
    context.request = request;
    context.channel = channel;
    context.usesLedger = usesLedger;
    // The task it replaces is only released: the new one waits for it.
    controls_.utilityTask = spawn(main_, [weak = weak_from_this(), previous = std::move(controls_.utilityTask),
                                 context = std::move(context)]() mutable {
        // The arguments move into the coroutine's own frame, so it does not depend on this
        // lambda's captures once it has suspended.
        return runUtilityRequest(weak, std::move(previous), std::move(context));
    });
}

Task<void> HostModel::runUtilityRequest(std::weak_ptr<HostModel> model, Task<void> previous,
                                        UtilityRequestContext context) {
    if (previous.valid()) {
        try {
            co_await previous;
        } catch (...) {
            // Its outcome does not matter; a cancelled session shows below.
        }
        previous = Task<void>();
    }
    {
        auto self = model.lock();
        if (!self || self->controls_.utilityEpoch != context.epoch) co_return;
        // Read now and not at admission, since the controller's channel may have been replaced
        // while the request waited.
        if (self->session_.controller) context.controllerID = self->session_.controller->id();
    }
    // Here the epoch matches but the phone has changed or Controls are off: the request still
    // stands in this session's count and has to be taken out.
    if (!isUtilityRequestCurrent(model, context.epoch, context.pin)) {
        if (auto self = model.lock()) self->lowerQueuedUtilities(context.epoch);
        co_return;
    }

    UtilityOutcome outcome;
    try {
        outcome = co_await runUtilityAction(model, context);
    } catch (const TaskCancelled&) {
        outcome.kind = UtilityOutcome::Kind::dropped;
    } catch (const std::exception& error) {
        outcome = UtilityOutcome{UtilityOutcome::Kind::completed, UtilityResult(context.request.id, error.what())};
    }
    if (auto self = model.lock()) self->finishUtilityRequest(context, std::move(outcome));
}

bool HostModel::isUtilityRequestCurrent(const std::weak_ptr<HostModel>& model, const Uuid& epoch,
                                        const std::optional<std::string>& pin) {
    auto self = model.lock();
    if (!self || self->controls_.utilityEpoch != epoch) return false;
    const auto controllerPin = self->session_.controller ? self->session_.controller->peerPin() : std::nullopt;
    return controllerPin == pin && self->controls_.utilityEnabled;
}

void HostModel::lowerQueuedUtilities(const Uuid& epoch) {
    // The count belongs to one epoch: a task left over from an ended session must not lower the
    // count of the next one.
    if (controls_.utilityEpoch == epoch) controls_.queuedUtilities = std::max(controls_.queuedUtilities - 1, 0);
}

void HostModel::finishUtilityRequest(const UtilityRequestContext& context, UtilityOutcome outcome) {
    if (outcome.kind == UtilityOutcome::Kind::completed &&
        !isUtilityRequestCurrent(weak_from_this(), context.epoch, context.pin)) {
        outcome.kind = UtilityOutcome::Kind::dropped;
    }
    if (outcome.kind == UtilityOutcome::Kind::completed) {
        auto result = std::move(outcome.result);
        // Replaced before it is stored, so a repeated id gets the same short text and not the
        // oversized result.
        if (!result.fitsMessageBody()) result = UtilityResult(context.request.id, std::string(tooLargeText));
        if (context.usesLedger) controls_.utilityLedger.store(result);
        // Goes to the controller of this moment, which may be another channel of the same phone
        // than the one that asked.
        if (session_.controller) session_.controller->sendValue(MessageKind::utilityResult, result);
    }
    lowerQueuedUtilities(context.epoch);
}

}  // namespace orvia
