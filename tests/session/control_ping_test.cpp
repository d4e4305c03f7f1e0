// The controller's pings answered on its channel's queue: only where the
// dispatcher would give the same answer in the same place, and still
// counted as the controller's activity.
#include <gtest/gtest.h>

#include "tests/session/host_fixture.hpp"

namespace orvia {
namespace {

using namespace orvia::testing;

class ControlPingTest : public HostFixture {
protected:
    void SetUp() override {
        pair({pairedPin, otherPairedPin});
        make();
    }

    // A controller whose first message went through the dispatcher.
    Peer settledController() {
        auto controller = connectController();
        deliver(controller, MessageKind::ping, Bytes{0});
        return controller;
    }

    // The phone's frames as the channel's queue reads them; the main
    // executor does not run.
    void readOnQueue(const Peer& peer, const std::vector<WireMessage>& messages) {
        peer.connection->deliverFrames(messages);
        channelQueue->runUntilIdle();
    }
};

TEST_F(ControlPingTest, TheSettledControllersPingIsAnsweredOnItsQueueWithItsBody) {
    auto controller = settledController();
    readOnQueue(controller, {WireMessage(MessageKind::ping, Bytes{7, 8})});
    EXPECT_EQ(main.pendingWork(), 0u);
    const auto pongs = sentOfKind(controller, MessageKind::pong);
    ASSERT_EQ(pongs.size(), 2u);
    EXPECT_EQ(pongs[1].body, (Bytes{7, 8}));
}

// Behind a message that waits for the dispatcher, a ping waits too: it is
// answered after that message's dispatch.
TEST_F(ControlPingTest, APingBehindAWaitingMessageGoesThroughTheDispatcher) {
    auto controller = settledController();
    const InputCommand move(InputCommand::Action::move, 0.5, 0.5, "", 0, 0);
    readOnQueue(controller, {WireMessage(MessageKind::input, json::encodeBytes(move)),
                             WireMessage(MessageKind::ping, Bytes{9})});
    EXPECT_EQ(sentOfKind(controller, MessageKind::pong).size(), 1u) << "answered ahead of the waiting message";
    EXPECT_EQ(main.pendingWork(), 2u);
    settle();
    EXPECT_EQ(sentOfKind(controller, MessageKind::pong).size(), 2u);
    EXPECT_TRUE(failures(controller).empty());
}

// A channel that is not the controller's, or has not yet had a message
// dispatched since it became it, leaves its pings to the dispatcher.
TEST_F(ControlPingTest, OnlyTheControllersQueueAnswers) {
    auto controller = connectController();
    auto other = connect(false, otherPairedPin);
    for (const auto* peer : {&controller, &other}) {
        readOnQueue(*peer, {WireMessage(MessageKind::ping, Bytes{1})});
        EXPECT_TRUE(sentOfKind(*peer, MessageKind::pong).empty());
        EXPECT_GT(main.pendingWork(), 0u);
        settle();
    }
    EXPECT_EQ(sentOfKind(controller, MessageKind::pong).size(), 1u);
    EXPECT_EQ(failures(other).at(0).message, "Not the active controller");
}

TEST_F(ControlPingTest, PingsAnsweredOnTheQueueKeepTheControllerAlive) {
    auto controller = settledController();
    for (int i = 0; i < 6; ++i) {
        advance(2);
        readOnQueue(controller, {WireMessage(MessageKind::ping, {})});
    }
    EXPECT_TRUE(isOpen(controller));
    EXPECT_TRUE(failures(controller).empty());
    EXPECT_EQ(Access::session(*model).controller, controller.channel);
    advance(8);
    EXPECT_EQ(failures(controller).at(0).message, "Control connection stopped responding");
}

// Once the session's farewell is queued, a ping read after it gets no pong
// after the failure.
TEST_F(ControlPingTest, NoPongFollowsTheFarewell) {
    auto controller = settledController();
    model->endRemoteSession("Disconnected", Failure::Code::stopped);
    channelQueue->runUntilIdle();
    readOnQueue(controller, {WireMessage(MessageKind::ping, {})});
    settle();
    const auto sentNow = sent(controller);
    bool farewellSeen = false;
    for (const auto& message : sentNow) {
        if (message.kind == MessageKind::failure) farewellSeen = true;
        EXPECT_FALSE(farewellSeen && message.kind == MessageKind::pong) << "a pong after the farewell";
    }
    EXPECT_TRUE(farewellSeen);
}

}  // namespace
}  // namespace orvia
