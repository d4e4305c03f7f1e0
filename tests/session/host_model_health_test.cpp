// The health clock on virtual time, the system events, the lock follow-up
// and the authentication time limit.
#include "core/records/screen_media_frame.hpp"
#include "tests/session/host_fixture.hpp"

namespace orvia::testing {
namespace {

// Gives the tests a paired phone and Screen Recording permission from the start, so a session ends
// for the condition a test sets up and not for a missing permission.
class HealthTest : public HostFixture {
protected:
    void SetUp() override {
        pair({pairedPin});
        permissions->screenRecording = true;
        make();
    }

    // One frame sent on the media channel and never acknowledged.
    void sendFrame() {
        MediaFrame frame;
        frame.data = Bytes{0, 0, 0, 1, 0x65};
        services.capture->onMessage(WireMessage(MessageKind::videoFrame, frame.encode()));
        settle();
    }

    // A task that waits long, standing for a running recovery.
    TaskHandle longWait() {
        // An hour far outlasts the 20 seconds that the calling test advances, so the task is still
        // running when that test makes its checks.
        return spawn(main, []() -> Task<void> { co_await sleepFor(3600, ClockKind::continuous); });
    }
};

TEST_F(HealthTest, SilentControllerEndsTheSessionAfterSixSeconds) {
    auto controller = connectController();
    advance(6.0);
    EXPECT_TRUE(isOpen(controller));  // six seconds is not more than six
    advance(1.0);
    ASSERT_EQ(failures(controller).size(), 1u);
    EXPECT_EQ(failures(controller)[0], Failure("Control connection stopped responding", Failure::Code::stopped));
    EXPECT_EQ(closeReason(controller), "Control connection stopped responding");
    EXPECT_EQ(model->state().status, "Control connection stopped responding");
}

TEST_F(HealthTest, SilentControllerWithAResumeTokenStartsRecoveryInstead) {
    auto controller = connectController();
    // The token is written straight into the session. The silence then lasts the same seven
    // seconds that end the session in the previous test, so the token alone makes the difference.
    Access::session(*model).resumeToken = "resume";
    advance(7.0);
    // Recovery decides from here; the silence does not end the session.
    for (const auto& failure : failures(controller)) EXPECT_NE(failure.message, "Control connection stopped responding");
    EXPECT_NE(model->state().status, "Control connection stopped responding");
}

TEST_F(HealthTest, NothingIsDecidedWhileRecoveryRuns) {
    auto controller = connectController();
    auto media = connectMedia();
    // With an unacknowledged frame and no ping, both the silence limit and the video limit pass
    // within these 20 seconds. The running task in recovery is what holds both decisions back.
    sendFrame();
    Access::session(*model).recovery = longWait();
    advance(20.0);
    EXPECT_TRUE(isOpen(controller));
    EXPECT_TRUE(isOpen(media));
}

TEST_F(HealthTest, StalledVideoEndsTheSession) {
    auto controller = connectController();
    auto media = connectMedia();
    sendFrame();
    // The controller keeps talking; the video does not move.
    for (int second = 0; second < 6; ++second) {
        // A ping before every step keeps the silence clock low, so a close can come from the
        // stalled video alone. Media is still open at six seconds; the ping and step after the
        // loop make it seven.
        deliver(controller, MessageKind::ping);
        advance(1.0);
    }
    EXPECT_TRUE(isOpen(media));
    deliver(controller, MessageKind::ping);
    advance(1.0);
    EXPECT_EQ(closeReason(media), "Live video stopped responding. Reconnect to your Mac.");
    EXPECT_EQ(closeReason(controller), "Live video stopped responding. Reconnect to your Mac.");
    EXPECT_EQ(failures(controller).back().code, Failure::Code::stopped);
}

TEST_F(HealthTest, IdleFileChannelClosesAfterThirtySecondsOrTwoMinutesDuringAnOperation) {
    auto share = connect(true, pairedPin);
    deliver(share, MessageKind::shareHello);
    advance(30.0);
    EXPECT_TRUE(isOpen(share));
    // Now 31 seconds idle: the limit has to be passed, since exactly 30 leaves the channel open.
    advance(1.0);
    EXPECT_EQ(closeReason(share), "Disconnected");
    EXPECT_FALSE(Access::topic<FileChannel>(*model).channel());

    auto busy = connect(true, pairedPin);
    deliver(busy, MessageKind::shareHello);
    // Holding the offer keeps the operation in flight, which raises the limit from 30 to 120
    // seconds. The check at 100 shows that the short limit no longer applies; those at 120 and 121
    // find the edge.
    services.incomingFiles->holdOffers = true;
    deliverValue(busy, MessageKind::fileOffer, FileOffer{Uuid::random(), "held.txt", 1});
    ASSERT_TRUE(Access::topic<FileChannel>(*model).operationInFlight());
    advance(100.0);
    EXPECT_TRUE(isOpen(busy));
    advance(20.0);
    EXPECT_TRUE(isOpen(busy));
    advance(1.0);
    EXPECT_EQ(closeReason(busy), "Disconnected");
    // The count covers the whole test: one cancel for the close of share and one for the close of
    // busy.
    EXPECT_EQ(services.incomingFiles->cancelled.size(), 2u);
}

TEST_F(HealthTest, ExpiredInvitationIsCancelled) {
    auto waiting = waitingEnrollment();
    EXPECT_TRUE(Access::policy(*model)->allows(unpairedPin, true));

    // 299.5 seconds and then 2 more make 301.5, which leaves room for the next tick. Expiry has to
    // clear the shown state, the pairing topic and the policy's leave for unpaired pins together.
    advance(299.5);
    EXPECT_TRUE(isOpen(waiting));
    advance(2.0);  // a tick at or after its instant
    EXPECT_EQ(closeReason(waiting), "Pairing cancelled");
    EXPECT_EQ(model->state().status, "Pairing invitation expired");
    EXPECT_FALSE(model->state().invitation);
    EXPECT_FALSE(model->state().pendingName);
    EXPECT_FALSE(Access::topic<Pairing>(*model).invitation());
    EXPECT_FALSE(Access::policy(*model)->allows(unpairedPin, true));
}

TEST_F(HealthTest, AccessibilityChangesArePushedToTheController) {
    auto controller = connectController();
    permissions->accessibility = true;
    advance(1.0);
    auto pushes = sentOfKind(controller, MessageKind::permissions);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].decode<PermissionState>(), PermissionState{true});
    // Counted after the grant, so the check below measures what losing the permission does: input
    // is released exactly once.
    const int releases = services.input->releases;

    deliver(controller, MessageKind::ping);
    permissions->accessibility = false;
    advance(1.0);
    pushes = sentOfKind(controller, MessageKind::permissions);
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[1].decode<PermissionState>(), PermissionState{false});
    EXPECT_EQ(services.input->releases, releases + 1);

    // Unchanged: nothing more.
    deliver(controller, MessageKind::ping);
    advance(1.0);
    EXPECT_EQ(sentOfKind(controller, MessageKind::permissions).size(), 2u);
    EXPECT_TRUE(isOpen(controller));
}

TEST_F(HealthTest, LosingScreenRecordingEndsOnlyASessionWithVideo) {
    permissions->screenRecording = true;
    advance(1.0);
    auto controller = connectController();
    permissions->screenRecording = false;
    advance(1.0);
    EXPECT_TRUE(isOpen(controller));
    EXPECT_FALSE(model->state().captureAllowed);

    deliver(controller, MessageKind::ping);
    // The permission was already gone before media connected and does not change again, so the
    // session ends on the current state and not on a change.
    auto media = connectMedia();
    advance(1.0);
    EXPECT_EQ(closeReason(media), "Screen Recording permission is needed on your Mac");
    EXPECT_EQ(model->state().status, "Screen Recording permission is needed on your Mac");
}

// raise points to a const member function of the fake observer, so one test body can fire any of
// the events. Rows may share a reason, but their names must differ because they become test names.
struct SystemEventCase {
    const char* name;
    void (FakeSystemObserver::*raise)() const;
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failures then print the name in place of raw bytes.
void PrintTo(const SystemEventCase& c, std::ostream* out) { *out << c.name; }


class SystemEventTest : public HealthTest, public ::testing::WithParamInterface<SystemEventCase> {};

TEST_P(SystemEventTest, EndsTheSessionWithItsReason) {
    const auto& c = GetParam();
    auto controller = connectController();
    ((*observer).*c.raise)();
    settle();
    ASSERT_EQ(failures(controller).size(), 1u);
    EXPECT_EQ(failures(controller)[0], Failure(c.reason, Failure::Code::stopped));
    EXPECT_EQ(closeReason(controller), c.reason);
    EXPECT_EQ(model->state().status, c.reason);

    // With no phone connected the reason still shows.
    Access::state(*model).status = "Ready for your iPhone";
    ((*observer).*c.raise)();
    // The status was overwritten just before the second event, so the check cannot pass on the
    // text left by the first.
    settle();
    EXPECT_EQ(model->state().status, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Events, SystemEventTest,
    ::testing::Values(SystemEventCase{"Sleep", &FakeSystemObserver::willSleep, "Mac is sleeping"},
                      SystemEventCase{"SessionResigned", &FakeSystemObserver::sessionResignedActive,
                                      "Mac session is unavailable"},
                      SystemEventCase{"ScreensSlept", &FakeSystemObserver::screensDidSleep,
                                      "Mac session is unavailable"},
                      SystemEventCase{"Locked", &FakeSystemObserver::screenLocked, "Mac is locked"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(HealthTest, LockRequestEndsTheSessionAfterAFifthOfASecond) {
    auto controller = connectController();
    Access::endSessionAfterLock(*model, main);
    advance(0.1);
    EXPECT_TRUE(isOpen(controller));
    advance(0.1);
    EXPECT_EQ(closeReason(controller), "Lock requested");
    EXPECT_EQ(model->state().status, "Lock requested");
}

TEST_F(HealthTest, LockRequestDoesNotEndTheNextSession) {
    connectController();
    Access::endSessionAfterLock(*model, main);
    // The first session ends while the lock follow-up still waits. The 0.5 seconds below go well
    // past its 0.2 second delay, so a follow-up not tied to its own session would close next.
    model->endRemoteSession("Stopped on your Mac", Failure::Code::stopped, {.restoreInputDevice = true});
    auto next = connectController();
    advance(0.5);
    EXPECT_TRUE(isOpen(next));
    EXPECT_EQ(model->state().status, "Stopped on your Mac");
}

TEST_F(HealthTest, ChannelsThatDoNotAuthenticateCloseAfterTwelveSeconds) {
    auto silent = connect(false, pairedPin);
    auto approved = connect(true, pairedPin);
    // Puts the channel id straight among the approved ones, so it holds a role without a
    // handshake.
    Access::approved(*model).insert(approved.channel->id());
    auto waiting = waitingEnrollment();
    advance(11.5);
    EXPECT_TRUE(isOpen(silent));
    // Exactly twelve seconds is enough to close here, unlike the silence limit, which must be
    // exceeded. The phone gets no failure message before the close.
    advance(0.5);
    EXPECT_EQ(closeReason(silent), "Authentication timed out");
    EXPECT_TRUE(failures(silent).empty());
    EXPECT_FALSE(Access::channels(*model).contains(silent.channel->id()));
    // A role or a pending enrolment keeps the channel open.
    EXPECT_TRUE(isOpen(approved));
    EXPECT_TRUE(isOpen(waiting));
}

TEST_F(HealthTest, TwelveChannelsAtMost) {
    std::vector<Peer> peers;
    // The first argument alternates, so six connections of each sort count towards the one limit
    // of twelve.
    for (int i = 0; i < 12; ++i) peers.push_back(connect(i % 2 == 0, pairedPin));
    EXPECT_EQ(Access::channels(*model).size(), 12u);

    // Handed to the listener directly, because the checks need the bare connection: it must be
    // cancelled without having been started.
    auto refused = std::make_shared<FakeConnection>(channelQueue, pairedPin);
    transport->listener(controlPort)->accept(refused);
    settle();
    EXPECT_TRUE(refused->cancelled());
    EXPECT_FALSE(refused->started());
    EXPECT_EQ(Access::channels(*model).size(), 12u);

    // Once one has closed and gone, the next is accepted.
    peers[0].channel->close("Disconnected");
    settle();
    EXPECT_EQ(Access::channels(*model).size(), 11u);
    auto accepted = connect(false, pairedPin);
    EXPECT_TRUE(accepted.connection->started());
    EXPECT_EQ(Access::channels(*model).size(), 12u);
}

}  // namespace
}  // namespace orvia::testing
