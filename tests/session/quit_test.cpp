// The user's quit: the phone's farewell, and how long the quit waits for it
// to leave before it lets the program end.
#include "tests/session/host_fixture.hpp"

namespace orvia::testing {
namespace {

class QuitTest : public HostFixture {
protected:
    void SetUp() override {
        pair({pairedPin});
        make();
    }

    // Runs the executors without completing any send.
    void runWithoutSending() { runAllUntilIdle({&main, channelQueue.get()}); }
    void advanceWithoutSending(double seconds) { advanceAll({&main, channelQueue.get()}, seconds); }

    void quit() {
        model->quit([this] { ++done; });
    }

    int done = 0;
};

TEST_F(QuitTest, EndsAtOnceWhenTheFarewellHasLeft) {
    auto controller = connectController();
    quit();
    runWithoutSending();
    EXPECT_EQ(done, 0);
    EXPECT_EQ(model->state().status, "Stopped on your Mac");
    ASSERT_EQ(failures(controller), std::vector<Failure>{Failure("Stopped on your Mac", Failure::Code::stopped)});

    controller.connection->completeSends();
    runWithoutSending();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(closeReason(controller), "Stopped on your Mac");
    advanceWithoutSending(2);
    EXPECT_EQ(done, 1);  // the limit no longer fires
}

TEST_F(QuitTest, ClosesBothPortsAndWithdrawsTheAnnouncementBeforeTheFarewell) {
    auto controller = connectController();
    ASSERT_TRUE(advertiser->advertised());
    quit();
    EXPECT_TRUE(transport->listener(controlPort)->cancelled());
    EXPECT_TRUE(transport->listener(videoPort)->cancelled());
    EXPECT_FALSE(advertiser->advertised());
    EXPECT_EQ(done, 0);  // the farewell is still on its way
}

TEST_F(QuitTest, EndsAfterOneSecondWhenTheFarewellNeverLeaves) {
    auto controller = connectController();
    quit();
    advanceWithoutSending(HostModel::farewellLimitSeconds - 0.01);
    EXPECT_EQ(done, 0);
    advanceWithoutSending(0.01);
    EXPECT_EQ(done, 1);
    settle();  // the send completes late
    EXPECT_EQ(done, 1);
}

TEST_F(QuitTest, EndsAtOnceWithoutAPhone) {
    quit();
    EXPECT_EQ(done, 0);  // not from within the call
    runWithoutSending();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(model->state().status, "Stopped on your Mac");
}

TEST_F(QuitTest, EndsAtOnceWhenTheChannelIsAlreadyGone) {
    // A send on a closed channel completes at once, unsent.
    auto controller = connectController();
    controller.channel->close("Disconnected");
    channelQueue->runUntilIdle();  // closed; the model has not heard yet
    quit();
    runWithoutSending();
    EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace orvia::testing
