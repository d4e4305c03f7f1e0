// Admission of Controls requests: validation, the rate window, the limit on
// unfinished requests, the ledger, the order of answers, stale work and the
// size of answers.
#include <algorithm>
#include <string>

#include "core/json/json.hpp"
#include "tests/session/controls_fixture.hpp"

namespace orvia::testing {
namespace {

// Drives a host model through a connected phone's channel and checks what comes back, how many
// requests reached `perform`, and the Controls counters for the rate window and the queue. Tests
// that need requests to stay unfinished call `holdPerform` first, then release them oldest first
// with `answerNext`; the others use `ask`, which sends and expects exactly one answer with the
// request's id. A request meets validation, the ledger and the two limits before it may wait for
// `perform`, so an unchanged perform count shows that it was stopped earlier. The later tests
// change the session, the controlling phone or the Controls switch while work is still held.
constexpr const char* busy = "Controls are busy. Try again shortly.";
constexpr const char* alreadyReceived = "This action was already received. Refresh to check its result.";
constexpr const char* tooLarge = "This result is too large to send.";

class ControlsAdmissionTest : public ControlsFixture {};

TEST_F(ControlsAdmissionTest, RefusalsAtAdmissionAnswerOnTheRequestingChannel) {
    struct Row {
        const char* name;
        UtilityRequest request;
        std::string text;
    };
    UtilityRequest shortcut(Action::shortcut, Uuid::random());
    const std::vector<Row> rows{
        {"volume out of range", requestOf(Action::volume, std::nullopt, 1.5), "Invalid volume."},
        {"shortcut without key", shortcut, "Invalid keyboard shortcut."},
        {"clipboard without text", requestOf(Action::clipboardWrite), "No text to send."},
        {"download offset", requestOf(Action::downloadNext, Uuid::random().string(), -1.0), "Invalid download offset."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = ask(row.request);
        // Compares the whole result, so a refusal must carry the request's own id and the error
        // text and nothing else.
        EXPECT_EQ(answer, UtilityResult(row.request.id, row.text));
    }
    // Invalid requests are not counted and nothing ran.
    EXPECT_EQ(Access::topic<Controls>(*model).rateCount(), 0);
    EXPECT_EQ(performCount(), 0);
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 0);
    // A malformed request costs the phone only an error answer, not its connection.
    EXPECT_TRUE(isOpen(phone));
}

TEST_F(ControlsAdmissionTest, TwentyCountedRequestsPerSecond) {
    for (int i = 0; i < 20; ++i) {
        const auto request = volume();
        EXPECT_NE(ask(request).error, std::optional<std::string>(busy)) << i;
    }
    // All requests so far came at the same clock time, so this 21st one falls in the first window
    // and is refused.
    const auto refused = volume();
    EXPECT_EQ(ask(refused), UtilityResult(refused.id, std::string(busy)));
    // A busy refusal uses up the window too.
    EXPECT_EQ(Access::topic<Controls>(*model).rateCount(), 21);
    EXPECT_EQ(performCount(), 20);

    // Half a second is still inside the window, and this refusal must not extend it. The window is
    // fixed, not sliding: at 1.0 s the count restarts and reads 1, where a sliding one would still
    // hold the request made at 0.5 s.
    clocks.advance(0.5);
    EXPECT_EQ(ask(volume()).error, std::optional<std::string>(busy));
    clocks.advance(0.5);  // 1.0 s after the window began: a new window
    const auto again = volume();
    EXPECT_NE(ask(again).error, std::optional<std::string>(busy));
    EXPECT_EQ(Access::topic<Controls>(*model).rateCount(), 1);
}

TEST_F(ControlsAdmissionTest, AWallClockSetBackOpensANewWindow) {
    for (int i = 0; i < 21; ++i) ask(volume());
    EXPECT_EQ(ask(volume()).error, std::optional<std::string>(busy));
    // The window's start now lies an hour in the future, so the elapsed time is negative. If only
    // "one second has passed" opened a new window, the phone would be refused for about an hour.
    clocks.stepWall(-3600);
    EXPECT_NE(ask(volume()).error, std::optional<std::string>(busy));
    EXPECT_EQ(Access::topic<Controls>(*model).rateCount(), 1);
}

TEST_F(ControlsAdmissionTest, DownloadNextIsNotCounted) {
    // Thirty is well past the limit of 20. Each request has a new id and is answered before the
    // next, so neither the ledger nor the queue limit can interfere.
    for (int i = 0; i < 30; ++i) {
        const auto request = requestOf(Action::downloadNext, Uuid::random().string(), 0.0);
        EXPECT_NE(ask(request).error, std::optional<std::string>(busy)) << i;
    }
    EXPECT_EQ(Access::topic<Controls>(*model).rateCount(), 0);
}

TEST_F(ControlsAdmissionTest, EightUnfinishedRequestsAtMost) {
    holdPerform();
    for (int i = 0; i < 8; ++i) send(requestOf(Action::status));
    // The count includes the request that `perform` is working on: one is running and seven wait
    // behind it.
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 8);
    EXPECT_TRUE(answers().empty());

    // A download request is exempt from the rate window, so a busy answer here can come only from
    // the limit on unfinished requests.
    const auto ninth = requestOf(Action::downloadNext, Uuid::random().string(), 0.0);
    send(ninth);
    EXPECT_EQ(answerTo(ninth), UtilityResult(ninth.id, std::string(busy)));

    answerNext();
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 7);
    const auto next = requestOf(Action::status);
    send(next);
    EXPECT_FALSE(answerTo(next));  // admitted, waiting its turn
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 8);
}

TEST_F(ControlsAdmissionTest, RepeatedIdsAreAnsweredFromTheLedger) {
    holdPerform();
    const auto request = volume();
    send(request);
    send(request);  // still queued
    // The single answer is for the repeat; the original is still held in `perform` and has none
    // yet.
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0], UtilityResult(request.id, std::string(alreadyReceived)));

    // Adding a status makes the answer differ from a bare {id}, so the comparison below shows that
    // the ledger replays the full stored result.
    answerNext([](UtilityResult& result) { result.status = UtilityStatus(); });
    const auto stored = answers().back();
    EXPECT_EQ(stored.id, request.id);
    send(request);
    EXPECT_EQ(answers().back(), stored);
    EXPECT_EQ(performCount(), 1);  // the volume was set once
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 0);

    // A ledger-free action runs again.
    const auto status = requestOf(Action::status);
    send(status);
    send(status);
    answerNext();
    answerNext();
    // One volume plus two runs of the same status id make three.
    EXPECT_EQ(performCount(), 3);
}

TEST_F(ControlsAdmissionTest, AFullLedgerRefusesNewIds) {
    // The phone fills the ledger as it would: one new id per request, within
    // the rate window, each answered before the next.
    performSucceeds();
    for (std::size_t sent = 0; sent < UtilityRequestLedger::maximumSeenIDs; ++sent) {
        // Moves to a new window before each full batch, for example before requests 21 and 41 at
        // 20 per window. `advanceAlive` also refreshes the session's control activity at each
        // step, so the long wait does not count as silence.
        if (sent > 0 && sent % Controls::requestsPerWindow == 0) advanceAlive(Controls::rateWindowSeconds);
        send(volume());
    }
    const auto filled = answers();
    ASSERT_EQ(filled.size(), UtilityRequestLedger::maximumSeenIDs);
    EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](const auto& answer) { return !answer.error; }));
    // Opens a new rate window, so the refusal below must come from the ledger and not from the
    // rate limit.
    advanceAlive(Controls::rateWindowSeconds);
    const int performedBefore = performCount();
    const auto request = volume();
    EXPECT_EQ(ask(request), UtilityResult(request.id, std::string("Reconnect to start more actions.")));
    EXPECT_EQ(performCount(), performedBefore);
    // With no handler, the fake `perform` gives its own error. Seeing that text proves the request
    // passed admission.
    services.utilities->performHandler = nullptr;
    // Ledger-free actions still run.
    EXPECT_EQ(ask(requestOf(Action::status)).error, std::optional<std::string>("Unsupported utility action."));
}

TEST_F(ControlsAdmissionTest, AnswersLeaveInAdmissionOrderAndRefusalsAtOnce) {
    holdPerform();
    const auto first = volume();
    const auto second = requestOf(Action::status);
    send(first);
    send(second);
    EXPECT_EQ(held.size(), 1u);  // the second waits for the first to finish
    // A volume request without a value fails validation, so it never joins the queue and is
    // answered ahead of the two admitted before it.
    const auto invalid = requestOf(Action::volume);
    send(invalid);
    answerNext();
    // Finishing the first request lets the second start, so one is held again.
    EXPECT_EQ(held.size(), 1u);
    answerNext();
    const auto all = answers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, invalid.id);
    EXPECT_EQ(all[1].id, first.id);
    EXPECT_EQ(all[2].id, second.id);
}

TEST_F(ControlsAdmissionTest, RequestsOfAnEndedSessionAreNeverAnswered) {
    holdPerform();
    send(volume());
    send(volume());
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 2);
    model->endRemoteSession("Disconnected", Failure::Code::stopped);
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 0);

    // The next session.
    auto next = connectController();
    // Ending a session turns Controls off, so the new session must enable them before it can send
    // requests.
    Access::topic<Controls>(*model).enable(true, Access::topic<Controls>(*model).updatesEnabled());
    send(next, volume());
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 1);
    while (!held.empty()) answerNext();
    EXPECT_TRUE(answers(phone).empty());
    ASSERT_EQ(answers(next).size(), 1u);
    // The old session's request also finished in the loop above, but it must not be subtracted
    // from this session's count.
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 0);
}

TEST_F(ControlsAdmissionTest, ASessionEndHidesTheVolumeIndicatorBeforeItDropsQueuedRequests) {
    holdPerform();
    send(volume());
    send(volume());
    auto& controls = Access::topic<Controls>(*model);
    // Taken before the session ends, so the handler can tell whether the epoch had already moved
    // on when the indicator was hidden.
    const auto epoch = controls.epoch();
    // What the session had done when the phone's utilities stopped and the
    // indicator was hidden.
    struct Seen {
        bool newEpoch = false;
        bool enabled = true;
        int queued = -1;
    };
    std::optional<Seen> seen;
    model->setOnRemoteAudioAdjustment([&](const std::optional<UtilityStatus>& status) {
        // An empty status means hide. The state is captured inside the callback because the queue
        // is already empty by the time `endRemoteSession` returns.
        if (!status) seen = Seen{controls.epoch() != epoch, controls.enabled(), controls.queued()};
    });

    model->endRemoteSession("Disconnected", Failure::Code::stopped);

    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->newEpoch);
    EXPECT_FALSE(seen->enabled);
    EXPECT_EQ(seen->queued, 2);  // the queue is dropped after the hide
    EXPECT_EQ(controls.queued(), 0);
    settle();
    EXPECT_TRUE(answers().empty());
}

TEST_F(ControlsAdmissionTest, RequestsQueuedAtASessionEndNeverRunAndDoNotLowerTheNextCount) {
    holdPerform();
    send(volume());
    send(volume());  // queued behind the first
    model->endRemoteSession("Disconnected", Failure::Code::stopped);
    auto next = connectController();
    Access::topic<Controls>(*model).enable(true, Access::topic<Controls>(*model).updatesEnabled());
    send(next, volume());
    send(next, volume());
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 2);
    answerNext();  // the old session's first request ends; the second never runs
    // Both belong to the new session. If the old request's end were counted here, this would read
    // 1 and the phone could later exceed its limit of unfinished requests.
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 2);
    EXPECT_TRUE(answers(phone).empty());
}

TEST_F(ControlsAdmissionTest, AnswersFollowTheSamePhoneToItsNewConnection) {
    holdPerform();
    const auto request = volume();
    send(request);
    // The pin identifies the phone, so the answer goes to the channel that this phone uses when
    // the work ends, not the one the request came on.
    auto newer = connectController(pairedPin);  // a connection switch of the same phone
    answerNext();
    EXPECT_TRUE(answers(phone).empty());
    ASSERT_EQ(answers(newer).size(), 1u);
    EXPECT_EQ(answers(newer)[0].id, request.id);
}

TEST_F(ControlsAdmissionTest, AnswersForAnotherPhoneOrWithControlsOffAreDropped) {
    holdPerform();
    const auto request = volume();
    send(request);
    auto other = connectController(otherPairedPin);
    answerNext();
    EXPECT_TRUE(answers(phone).empty());
    EXPECT_TRUE(answers(other).empty());
    // Dropping an answer still frees its place in the queue.
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 0);
    // Nothing was stored: a repeat is told it was received.
    Access::session(*model).controller = phone.channel;
    // The phone was made controller again directly, without a new session, so the ledger still
    // knows the id but has no result to replay.
    send(request);
    EXPECT_EQ(answerTo(request), UtilityResult(request.id, std::string(alreadyReceived)));

    const auto later = volume();
    send(later);
    // Turned off after admission, while `perform` is held, so this exercises the check made when
    // the answer is ready to leave.
    Access::topic<Controls>(*model).enable(false, false);
    answerNext();
    EXPECT_FALSE(answerTo(later));
}

TEST_F(ControlsAdmissionTest, AnswersAreBoundedAt131072Bytes) {
    // The encoded size of a result whose text is present but empty. Ids encode to the same length
    // and each 'x' adds one byte, so padding with `size - base.size()` characters gives exactly
    // the wanted size.
    const auto base = json::encode(UtilityResult(Uuid::random(), std::nullopt, std::nullopt, std::string()));
    const std::size_t limit = 131'072;
    struct Row {
        std::size_t size;
        bool kept;
    };
    // The limit is inclusive: 131,072 bytes is sent as it is, and 131,073 is replaced by an error.
    for (const auto& row : {Row{limit, true}, Row{limit + 1, false}}) {
        SCOPED_TRACE(row.size);
        services.utilities->performHandler = [&](const UtilityRequest& request, const std::function<bool()>&) {
            Completion<UtilityResult> answer;
            answer.resolver().resolve(UtilityResult(request.id, std::nullopt, std::nullopt,
                                                    std::string(row.size - base.size(), 'x')));
            return awaitAnswer(answer);
        };
        const auto request = volume();
        const auto answer = ask(request);
        if (row.kept) {
            EXPECT_EQ(json::encode(answer).size(), limit);
        } else {
            EXPECT_EQ(answer, UtilityResult(request.id, std::string(tooLarge)));
            // The replacement is what a repeat receives.
            send(request);
            EXPECT_EQ(answers().back(), UtilityResult(request.id, std::string(tooLarge)));
        }
    }
}

}  // namespace
}  // namespace orvia::testing
