/*
 * Drives a channel through a scripted connection and a manually run queue, so time, network events
 * and send completions happen when a test says so. Sending and closing queue work that takes
 * effect once the queue runs, which is why tests run it before checking results. Incoming bytes
 * pass frame parsing and a rate limit before they reach the message callback. Outgoing frames
 * count as pending until the connection completes them, and both the backlog limit and the
 * watchdog depend on that. Breaking a limit closes the channel with a reason that is reported
 * once.
 */
#include "core/channel/channel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "testing/fake_connection.hpp"

namespace orvia {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string peerPinText(64, 'c');
// Expected wherever a connection error carries the true flag, in place of that error's own text.
const std::string pairingText = "Orvia could not verify this pairing. Pair again on your Mac.";

WireMessage ping(std::uint8_t tag) { return WireMessage(MessageKind::ping, Bytes{tag}); }

// A channel on a scripted connection, its queue a manual executor on virtual
// clocks. Records what the channel reports.
class ChannelTest : public ::testing::Test {
protected:
    // Callbacks are set before a test starts the channel, so no early event is missed. The members
    // they write to are already built when this body runs.
    ChannelTest() {
        channel->setOnReady([this] { ++readyCount; });
        channel->setOnMessage([this](WireMessage message) { received.push_back(std::move(message)); });
        channel->setOnClose([this](const std::string& reason) { closes.push_back(reason); });
    }

    // The channel goes first, then the queue is drained, so work left over from the release runs
    // while the connection and the queue still exist.
    ~ChannelTest() override {
        channel.reset();
        queue->runUntilIdle();
    }

    void run() { queue->runUntilIdle(); }
    void advance(double seconds) { queue->advance(seconds); }

    // Started and ready; the receive loop is running.
    void open() {
        // The queue runs after each step, so the start has taken effect before the connection
        // reports ready, and the first receive is waiting when this returns.
        channel->start();
        run();
        connection->reportState(ConnectionState::ready);
        run();
    }

    void deliver(const std::vector<WireMessage>& messages) {
        connection->deliverFrames(messages);
        run();
    }

    std::vector<WireMessage> pings(int count) {
        std::vector<WireMessage> messages;
        // Tags wrap after 255, so ping 256 carries 0 again. Large batches are checked by count and
        // not by tag.
        for (int i = 0; i < count; ++i) messages.push_back(ping(static_cast<std::uint8_t>(i)));
        return messages;
    }

    // Declared in order of need: the queue uses the clocks, the connection uses the queue, and the
    // channel uses the connection. Destruction runs the other way.
    VirtualClocks clocks;
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>(clocks, "dev.orvia.channel");
    std::shared_ptr<testing::FakeConnection> connection =
        std::make_shared<testing::FakeConnection>(queue, peerPinText);
    std::shared_ptr<Channel> channel = Channel::create(connection);
    int readyCount = 0;
    std::vector<WireMessage> received;
    std::vector<std::string> closes;
};

TEST_F(ChannelTest, ReadyTakesThePeerPinThenReceivesInChunksOfAtMost64KiB) {
    EXPECT_FALSE(connection->started());
    channel->start();
    run();
    EXPECT_TRUE(connection->started());
    // The peer's pin is unknown until the connection is ready, and no bytes are asked for before
    // that.
    EXPECT_EQ(channel->peerPin(), std::nullopt);
    EXPECT_EQ(connection->receiveCount(), 0u);

    connection->reportState(ConnectionState::ready);
    run();
    EXPECT_EQ(readyCount, 1);
    EXPECT_EQ(channel->peerPin(), peerPinText);
    EXPECT_TRUE(connection->receivePending());
    EXPECT_EQ(connection->lastReceiveMaximum(), 65'536u);

    deliver({ping(1), ping(2)});
    EXPECT_THAT(received, ElementsAre(ping(1), ping(2)));
    // Handling a chunk ends with a request for the next one. Without it the channel would go
    // silent after its first delivery.
    EXPECT_TRUE(connection->receivePending());
    EXPECT_THAT(closes, IsEmpty());
}

TEST_F(ChannelTest, ConnectionStatesDecideTheCloseReason) {
    // The flag in the error picks the text: true gives the pairing message, false the error's own.
    // The state decides whether to close at all: a waiting connection with an ordinary error such
    // as a refusal may still recover and stays open, while a failed one closes.
    struct Case {
        ConnectionState state;
        std::optional<ConnectionError> error;
        std::optional<std::string> reason;  // none: stays open
    };
    const std::vector<Case> cases = {
        {ConnectionState::waiting, ConnectionError{"certificate verify failed", true}, pairingText},
        {ConnectionState::waiting, ConnectionError{"Connection refused", false}, std::nullopt},
        {ConnectionState::preparing, std::nullopt, std::nullopt},
        {ConnectionState::failed, ConnectionError{"bad certificate", true}, pairingText},
        {ConnectionState::failed, ConnectionError{"Network is unreachable", false}, "Network is unreachable"},
        {ConnectionState::cancelled, std::nullopt, "Disconnected"},
    };
    for (const auto& c : cases) {
        // A new pair for each row, since a closed channel would not report a second reason.
        auto conn = std::make_shared<testing::FakeConnection>(queue, peerPinText);
        auto ch = Channel::create(conn);
        std::vector<std::string> reasons;
        ch->setOnClose([&](const std::string& reason) { reasons.push_back(reason); });
        ch->start();
        run();
        conn->reportState(c.state, c.error);
        run();
        if (c.reason) {
            EXPECT_THAT(reasons, ElementsAre(*c.reason));
            EXPECT_TRUE(conn->cancelled());
        } else {
            EXPECT_THAT(reasons, IsEmpty());
            EXPECT_FALSE(conn->cancelled());
        }
    }
}

TEST_F(ChannelTest, ReadyWithoutPeerPinClosesWithoutCallingOnReady) {
    // Removed before the connection becomes ready, because that is when the channel takes the pin.
    // Without a pin it must close before anyone is told it is ready and before it receives
    // anything.
    connection->setPeerPin(std::nullopt);
    open();
    EXPECT_EQ(readyCount, 0);
    EXPECT_THAT(closes, ElementsAre("Peer identity missing."));
    EXPECT_EQ(connection->receiveCount(), 0u);
}

TEST_F(ChannelTest, ReceiveEndsAndErrorsCloseAfterDeliveringWhatCame) {
    open();
    // The last bytes and the end of the stream arrive together. The ping has to be delivered
    // before the close, or the final message of a session would be lost.
    connection->deliver(writeFrame(MessageKind::ping, {7}), /*isComplete=*/true);
    run();
    EXPECT_THAT(received, ElementsAre(ping(7)));
    EXPECT_THAT(closes, ElementsAre("Disconnected"));

    // Receive errors choose their text by the same flag as state errors do.
    for (const auto& [error, reason] : std::vector<std::pair<ConnectionError, std::string>>{
             {{"decryption failed", true}, pairingText}, {{"Connection timed out", false}, "Connection timed out"}}) {
        auto conn = std::make_shared<testing::FakeConnection>(queue, peerPinText);
        auto ch = Channel::create(conn);
        std::vector<std::string> reasons;
        ch->setOnClose([&](const std::string& r) { reasons.push_back(r); });
        ch->start();
        run();
        conn->reportState(ConnectionState::ready);
        run();
        conn->deliverError(error);
        run();
        EXPECT_THAT(reasons, ElementsAre(reason));
    }
}

TEST_F(ChannelTest, SixHundredMessagesPerWindowPassAndThe601stClosesUndelivered) {
    open();
    deliver(pings(600));
    EXPECT_EQ(received.size(), 600u);
    EXPECT_THAT(closes, IsEmpty());

    // Still the same window, if barely. The first of the two pings is number 601 and closes the
    // channel; the second is dropped with it.
    advance(0.999);
    deliver({ping(1), ping(2)});
    EXPECT_EQ(received.size(), 600u);
    EXPECT_THAT(closes, ElementsAre("Message rate exceeded."));
    // One receive came from becoming ready and one followed the first 600 pings.
    EXPECT_EQ(connection->receiveCount(), 2u);  // no receive after the close
}

TEST_F(ChannelTest, AMessageOneSecondAfterTheWindowStartOpensANewWindow) {
    open();
    deliver(pings(600));
    // A full second is enough: the window ends at exactly 1.0 s, so 1,200 messages pass where
    // 0.999 s would have allowed 600.
    advance(1.0);
    deliver(pings(600));
    EXPECT_EQ(received.size(), 1200u);
    EXPECT_THAT(closes, IsEmpty());
}

TEST_F(ChannelTest, RateBreachInsideOneChunkDropsTheRestOfTheChunk) {
    open();
    // Pings 1 to 600 are delivered, 601 closes the channel, and 602 to 605 are discarded although
    // they were already parsed from the same chunk.
    deliver(pings(605));
    EXPECT_EQ(received.size(), 600u);
    EXPECT_THAT(closes, ElementsAre("Message rate exceeded."));
}

TEST_F(ChannelTest, ABadHeaderDeliversNothingOfItsChunk) {
    open();
    Bytes chunk = writeFrame(MessageKind::ping, {1});
    const Bytes second = writeFrame(MessageKind::ping, {2});
    chunk.insert(chunk.end(), second.begin(), second.end());
    Bytes bad = writeFrame(MessageKind::ping, {3});
    // Spoils the first header byte of the third frame. The two good frames ahead of it are not
    // delivered either, so a chunk is parsed as a whole before its messages are handed out. A rate
    // breach differs: it delivers up to the limit.
    bad[0] = 'X';
    chunk.insert(chunk.end(), bad.begin(), bad.end());
    connection->deliver(chunk);
    run();
    EXPECT_THAT(received, IsEmpty());
    EXPECT_THAT(closes, ElementsAre("Unsupported Orvia protocol header."));
    EXPECT_TRUE(connection->cancelled());
}

TEST_F(ChannelTest, BacklogMayReachTheLimitExactlyAndOneByteMoreCloses) {
    open();
    // Two frames of 4,194,304 bytes: 8,388,608 pending.
    const Bytes body(4'194'304 - frameHeaderSize, 0x5a);
    int completions = 0;
    channel->send(MessageKind::videoFrame, body, [&] { ++completions; });
    channel->send(MessageKind::videoFrame, body, [&] { ++completions; });
    run();
    EXPECT_EQ(connection->sentFrames().size(), 2u);
    EXPECT_THAT(closes, IsEmpty());

    // An empty body still adds a header, which is enough to pass the limit. The frame is refused
    // before it reaches the connection, so two sent frames remain.
    channel->send(MessageKind::stop, {}, [&] { ++completions; });
    run();
    EXPECT_EQ(connection->sentFrames().size(), 2u);
    EXPECT_THAT(closes, ElementsAre("Live video could not keep up with this connection. Reconnect to resume."));
    EXPECT_EQ(completions, 3);  // the refused one at once, the two queued ones by the close
}

TEST_F(ChannelTest, CompletedSendsFreeTheBacklog) {
    open();
    const Bytes body(4'194'304 - frameHeaderSize, 0x5a);
    // Five frames come to 20,971,520 bytes, well past the limit in total, but no more than one is
    // pending at a time. The limit applies to unfinished bytes, not to everything sent.
    for (int i = 0; i < 5; ++i) {
        channel->send(MessageKind::videoFrame, body);
        run();
        connection->completeSends();
        run();
    }
    EXPECT_EQ(connection->sentFrames().size(), 5u);
    EXPECT_THAT(closes, IsEmpty());
}

TEST_F(ChannelTest, OversizedBodyClosesAndRunsOnlyTheCompletion) {
    open();
    int completions = 0;
    // One byte more than 128 KiB. The frame is refused, the channel closes, and the completion
    // still runs so that its caller is not left waiting.
    channel->send(MessageKind::hello, Bytes(131'073, '{'), [&] { ++completions; });
    run();
    EXPECT_THAT(closes, ElementsAre("Message exceeds its size limit."));
    EXPECT_EQ(completions, 1);
    EXPECT_THAT(connection->sentFrames(), IsEmpty());
}

TEST_F(ChannelTest, WatchdogClosesAtTheFirstTickAfterFiveSecondsWithoutProgress) {
    open();  // the watchdog ticks 1 s after start, then every second
    channel->send(MessageKind::ping, {1});
    run();
    advance(5.9);  // ticks at 1..5: 5.0 s is not more than 5.0 s
    EXPECT_THAT(closes, IsEmpty());
    // Brings the tick at 6.0 s, the first to see more than 5 s without progress. A stall is
    // therefore noticed up to a second after it crosses the limit.
    advance(0.1);
    EXPECT_THAT(closes, ElementsAre("Connection is too slow. Reconnect with a better network."));
}

TEST_F(ChannelTest, WatchdogMeasuresFromTheLastProgress) {
    open();
    channel->send(MessageKind::ping, {1});
    channel->send(MessageKind::ping, {2});
    run();
    advance(4.0);
    connection->completeSends(1);  // progress at 4.0, one frame still pending
    run();
    // Stops at 9.9 s. The tick at 9 sees exactly 5.0 s since the completion at 4.0, which is not
    // yet too long; measured from the send, the channel would have closed at 6.
    advance(5.9);  // ticks 5..9
    EXPECT_THAT(closes, IsEmpty());
    advance(0.1);  // tick 10: 6 s since progress
    EXPECT_THAT(closes, ElementsAre("Connection is too slow. Reconnect with a better network."));
}

TEST_F(ChannelTest, IdleChannelIsNeverClosedByTheWatchdog) {
    open();
    channel->send(MessageKind::ping, {1});
    run();
    connection->completeSends();
    run();
    // An hour without progress is harmless as long as nothing is pending. The timer keeps running
    // so that a later stall is still caught.
    advance(3600);
    EXPECT_THAT(closes, IsEmpty());
    EXPECT_GE(queue->timerCount(), 1u);  // still ticking
}

// The rate window and the watchdog follow uptime: the user or the time
// service changing the wall clock must not touch a healthy channel.
TEST_F(ChannelTest, WallClockStepsNeitherCloseNorTripTheWatchdog) {
    open();
    channel->send(MessageKind::ping, {1});
    run();
    // On wall time the tick after this would see more than an hour without progress and close the
    // channel. By uptime only one second has passed.
    clocks.stepWall(3600);  // pending bytes, then the clock jumps an hour ahead
    advance(1.0);
    EXPECT_THAT(closes, IsEmpty());

    connection->completeSends();
    run();
    deliver(pings(500));
    // Wall time would now put the second batch 9 s before the first, inside the old window, and
    // ping 601 would close the channel. By uptime a full second has passed and a new window opens.
    clocks.stepWall(-10);  // a step back inside the window
    advance(1.0);
    deliver(pings(500));
    EXPECT_EQ(received.size(), 1000u);
    EXPECT_THAT(closes, IsEmpty());
}

TEST_F(ChannelTest, WallClockStepForwardDoesNotOpenAWindowEarly) {
    open();
    deliver(pings(400));
    // No uptime passes here, so 400 and 201 fall into one window and the last ping is number 601.
    // Wall time would have opened a new window and let it through.
    clocks.stepWall(10);
    deliver(pings(201));
    EXPECT_EQ(received.size(), 600u);
    EXPECT_THAT(closes, ElementsAre("Message rate exceeded."));
}

TEST_F(ChannelTest, DoubleCloseReportsOnceWithTheFirstReason) {
    open();
    // Both calls are made before the queue runs, so the second one is already waiting when the
    // first takes effect. It must change neither the reason nor the number of reports.
    channel->close("First");
    channel->close("Second");
    run();
    EXPECT_THAT(closes, ElementsAre("First"));
    EXPECT_TRUE(connection->cancelled());
    // Closing also detaches the state handler and stops the watchdog, so neither can reach the
    // channel later.
    EXPECT_FALSE(connection->hasStateHandler());
    EXPECT_EQ(queue->timerCount(), 0u);
}

TEST_F(ChannelTest, SendAfterCloseRunsOnlyTheCompletion) {
    open();
    channel->close("Stopped on your Mac");
    int completions = 0;
    // The completion means that the channel is done with the message, not that it was sent.
    // Callers waiting on it are released even here, where no frame goes out.
    channel->send(MessageKind::ping, {1}, [&] { ++completions; });
    run();
    EXPECT_EQ(completions, 1);
    EXPECT_THAT(connection->sentFrames(), IsEmpty());
}

TEST_F(ChannelTest, FailSendsTheFailureThenClosesOnceItIsSent) {
    open();
    const std::string text = "This iPhone was removed on your Mac. Pair again to reconnect.";
    channel->fail(text, Failure::Code::revoked);
    run();
    const auto sent = connection->sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, MessageKind::failure);
    EXPECT_EQ(sent[0].decode<Failure>(), Failure(text, Failure::Code::revoked));
    // With no request to answer, the key is left out and not written as null.
    EXPECT_FALSE(json::parse(sent[0].body).contains("requestID"));
    EXPECT_THAT(closes, IsEmpty());  // not before the failure left

    // The close hangs on this completion. Closing straight after the send could cancel the
    // connection before the peer learned why; the same text then becomes the close reason.
    connection->completeSends();
    run();
    EXPECT_THAT(closes, ElementsAre(text));
}

TEST_F(ChannelTest, BareValuesEncodeAsBareJson) {
    open();
    const auto stream = Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    ASSERT_TRUE(stream);
    // The largest 64-bit value has to appear digit for digit. A double would round it up to
    // 18446744073709551616.
    channel->sendValue(MessageKind::microphoneAck, std::uint64_t{18'446'744'073'709'551'615u});
    channel->sendValue(MessageKind::attachAudio, *stream);
    run();
    const auto sent = connection->sentMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::string(sent[0].body.begin(), sent[0].body.end()), "18446744073709551615");
    EXPECT_EQ(std::string(sent[1].body.begin(), sent[1].body.end()), "\"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B\"");
}

TEST_F(ChannelTest, EncodingFailureClosesWithTheEncodersDescription) {
    open();
    InputCommand command;
    // JSON has no form for NaN, so the encoder throws.
    command.x = std::numeric_limits<double>::quiet_NaN();
    std::string expected;
    // The expected text is taken from the encoder itself, so the test does not fix its wording. If
    // nothing were thrown, the text would stay empty and the assertion below would stop the test.
    try {
        json::encodeBytes(command);
    } catch (const std::exception& error) {
        expected = error.what();
    }
    ASSERT_FALSE(expected.empty());
    channel->sendValue(MessageKind::input, command);
    run();
    EXPECT_THAT(closes, ElementsAre(expected));
    EXPECT_THAT(connection->sentFrames(), IsEmpty());
}

// Varies x alone, so x tells the moves apart in the expected lists.
InputCommand move(double x) { return InputCommand(InputCommand::Action::move, x, 0.5, "", 0, 0); }

// Decodes the connection's sent frames in order, checking on the way that they are input messages.
std::vector<InputCommand> sentCommands(const testing::FakeConnection& connection) {
    std::vector<InputCommand> commands;
    for (const auto& message : connection.sentMessages()) {
        EXPECT_EQ(message.kind, MessageKind::input);
        commands.push_back(message.decode<InputCommand>());
    }
    return commands;
}

TEST_F(ChannelTest, PointerMovesCoalesceBehindTheMoveInFlight) {
    open();
    channel->sendInput(move(0.1));  // A
    channel->sendInput(move(0.2));  // B, replaced by C
    channel->sendInput(move(0.3));  // C
    run();
    EXPECT_THAT(sentCommands(*connection), ElementsAre(move(0.1)));

    // At most one move is in flight and at most one waits, with a newer move replacing the waiting
    // one. On a slow connection the pointer jumps to its latest position and does not replay a
    // trail of old ones.
    connection->completeSends();  // A done: C leaves
    run();
    EXPECT_THAT(sentCommands(*connection), ElementsAre(move(0.1), move(0.3)));
    // Finishing C releases nothing, as no move has arrived since.
    connection->completeSends();
    run();
    EXPECT_THAT(sentCommands(*connection), ElementsAre(move(0.1), move(0.3)));
}

TEST_F(ChannelTest, ANonMoveFlushesTheWaitingMoveFirst) {
    open();
    // Presses are not held back or merged. Sending the waiting move first keeps the order, so the
    // press does not arrive while the peer still has an older pointer position.
    const InputCommand press(InputCommand::Action::down, 0.3, 0.5, "", 0, 0);
    channel->sendInput(move(0.1));  // A, in flight
    channel->sendInput(move(0.2));  // B
    channel->sendInput(move(0.3));  // C replaces B
    channel->sendInput(press);      // C, then the press, while A is still in flight
    run();
    EXPECT_THAT(sentCommands(*connection), ElementsAre(move(0.1), move(0.3), press));

    connection->completeSends();
    channel->sendInput(move(0.4));  // no move in flight any more: sent at once
    run();
    EXPECT_THAT(sentCommands(*connection), ElementsAre(move(0.1), move(0.3), press, move(0.4)));
}

// A send or input command counts as queued from the call until its work
// runs on the queue; a send from the queue's own work goes out at once,
// ahead of a send still on its way.
TEST_F(ChannelTest, SendsCountAsQueuedUntilTheQueueTakesThem) {
    open();
    EXPECT_FALSE(channel->sendsQueued());
    channel->sendInput(InputCommand(InputCommand::Action::move, 0.5, 0.5, "", 0, 0));
    EXPECT_TRUE(channel->sendsQueued());
    run();
    EXPECT_FALSE(channel->sendsQueued());
    queue->post([this] {
        channel->send(MessageKind::pong, Bytes{1});
        // A plain send goes through the queue even when called from the queue's own work, so it
        // still counts as queued here. That is why Bytes{2} is expected ahead of Bytes{1} below.
        EXPECT_TRUE(channel->sendsQueued());
        channel->sendFromQueue(MessageKind::pong, Bytes{2});
    });
    run();
    EXPECT_FALSE(channel->sendsQueued());
    const auto sent = connection->sentMessages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].kind, MessageKind::input);
    EXPECT_EQ(sent[1].body, Bytes{2});
    EXPECT_EQ(sent[2].body, Bytes{1});
}

TEST(PointerWriteBufferTest, EnqueueAndAcknowledge) {
    // Tests the coalescing without a channel. enqueue returns the commands to send now, and
    // acknowledge reports a finished move and returns the waiting one, if there is one.
    PointerWriteBuffer buffer;
    EXPECT_THAT(buffer.enqueue(move(0.1)), ElementsAre(move(0.1)));
    EXPECT_THAT(buffer.enqueue(move(0.2)), IsEmpty());
    EXPECT_EQ(buffer.movesInFlight, 1);
    EXPECT_EQ(buffer.acknowledge(), move(0.2));
    // Stays at 1 because the released move takes the place of the one that finished.
    EXPECT_EQ(buffer.movesInFlight, 1);
    EXPECT_EQ(buffer.acknowledge(), std::nullopt);
    EXPECT_EQ(buffer.movesInFlight, 0);
    EXPECT_EQ(buffer.acknowledge(), std::nullopt);  // never below zero
    EXPECT_EQ(buffer.movesInFlight, 0);
}

// Every send completion runs exactly once, whatever becomes of the channel.
TEST_F(ChannelTest, CompletionsOfFramesQueuedAtCloseRunOnce) {
    open();
    // Counts runs per frame, so a completion that runs twice shows up as well as one that is
    // missing.
    std::map<int, int> runs;
    for (int i = 0; i < 3; ++i) channel->send(MessageKind::ping, {1}, [&, i] { ++runs[i]; });
    run();
    connection->completeSends(1);
    // Frame 0 was completed by the connection, and the close has to complete frames 1 and 2
    // without running frame 0 again.
    channel->close("Stopped on your Mac");
    run();
    EXPECT_EQ(runs, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(ChannelTest, CompletionsRunOnceWhenTheChannelIsReleased) {
    open();
    std::map<int, int> runs;
    channel->send(MessageKind::ping, {1}, [&] { ++runs[0]; });
    run();                                                      // handed to the connection
    channel->send(MessageKind::ping, {2}, [&] { ++runs[1]; });  // still queued
    // Dropping the last reference cancels the connection at once. Both completions are still owed:
    // one for a frame the connection holds, one for a send that the queue has not yet taken.
    channel.reset();
    EXPECT_TRUE(connection->cancelled());
    run();
    EXPECT_EQ(runs, (std::map<int, int>{{0, 1}, {1, 1}}));
    connection->completeSends();  // nothing is left to complete twice
    run();
    EXPECT_EQ(runs, (std::map<int, int>{{0, 1}, {1, 1}}));
    EXPECT_THAT(closes, IsEmpty());  // a released channel reports nothing
}

TEST_F(ChannelTest, CallbacksAreDroppedAtCloseAndRefusedAfter) {
    // The use count shows whether the channel still holds a callback: 2 while it keeps the
    // captured copy, 1 once it has let go. A callback kept after the close would keep alive
    // whatever it captured.
    auto token = std::make_shared<int>(0);
    channel->setOnViabilityChanged([token](bool) {});
    open();
    EXPECT_EQ(token.use_count(), 2);
    channel->close("Disconnected");
    run();
    EXPECT_EQ(token.use_count(), 1);
    // Setting a callback on a closed channel stores nothing. Otherwise it would stay there with no
    // later close to drop it.
    channel->setOnMessage([token](WireMessage) {});
    EXPECT_EQ(token.use_count(), 1);
}

TEST_F(ChannelTest, CallbacksCanBeClearedAndReplacedWhileOpen) {
    open();
    // An empty callback is allowed on an open channel. Messages that arrive meanwhile are dropped,
    // not saved: ping 1 does not turn up in the later callback.
    channel->setOnMessage({});
    deliver({ping(1)});
    std::vector<WireMessage> later;
    channel->setOnMessage([&](WireMessage message) { later.push_back(std::move(message)); });
    deliver({ping(2)});
    EXPECT_THAT(received, IsEmpty());
    EXPECT_THAT(later, ElementsAre(ping(2)));
}

TEST_F(ChannelTest, ViabilityAndBetterPathReachTheirCallbacks) {
    std::vector<bool> viability;
    int betterPaths = 0;
    channel->setOnViabilityChanged([&](bool viable) { viability.push_back(viable); });
    channel->setOnBetterPath([&] { ++betterPaths; });
    open();
    connection->reportViability(false);
    // The channel passes on the news that a better path exists but not that there is none, so two
    // reports give one call. Viability is passed on with its value.
    connection->reportBetterPath(false);
    connection->reportBetterPath(true);
    run();
    EXPECT_THAT(viability, ElementsAre(false));
    EXPECT_EQ(betterPaths, 1);
}

}  // namespace
}  // namespace orvia
