// Session recovery after a lost connection, resumption under the handoff
// lease, and the switch to the new connections, on virtual time.
#include "tests/session/session_fixture.hpp"

namespace orvia::testing {
namespace {

const std::string notRestored = "Connection could not be restored. Reconnect to your Mac.";
const std::string cannotResume = "This session can no longer be resumed";
// Answers both a wrong resume token and a second candidate while the first still holds the lease.
const std::string notAuthorized = "Connection switch was not authorized or is already pending";

// Moving a session takes two steps: `resume()` makes a new control channel the candidate, and
// `attachVideo` with the token from its `welcome` performs the switch. Until the second step the
// old control and media channels keep their roles.
class RecoveryTest : public SessionFixture {
protected:
    // A session that may be handed off, with its media channel.
    void SetUp() override {
        SessionFixture::SetUp();
        // The flag asks for a session that can be handed off. Its `welcome` carries the resume
        // token that the tests dereference; a `hello` without the flag gets no recovery.
        control = sayHello(helloNamed("Phone", true));
        first = *welcomeOf(control);
        media = attachVideo(first.session);
        // Starting and attaching have already made journal entries. Clearing them lets `count()`
        // see just what recovery and the switch do.
        services.journal->clear();
    }

    // A new control connection that resumes with `token`.
    Peer resume(const std::string& token, const std::string& pin = pairedPin) {
        auto peer = connect(false, pin);
        deliverValue(peer, MessageKind::resumeSession, SessionResume{token});
        return peer;
    }

    int count(const std::string& call) const {
        const auto& calls = services.journal->calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    Peer control;
    Peer media;
    Welcome first;
};

TEST_F(RecoveryTest, LostControlConnectionEndsTheSessionFifteenSecondsLater) {
    control.channel->close("Connection reset by peer");
    settle();
    // Recovery, not the end: the microphone stops and held input goes.
    EXPECT_TRUE(Access::session(*model).recovery.valid());
    EXPECT_EQ(count("microphone.stop"), 1);
    EXPECT_EQ(count("input.releaseInput"), 1);
    EXPECT_TRUE(isOpen(media));
    EXPECT_TRUE(sentOfKind(control, MessageKind::handoffNeeded).empty());  // dropped by the closed channel

    // A second trigger starts no second recovery.
    media.channel->close("Connection reset by peer");
    settle();
    EXPECT_EQ(count("microphone.stop"), 1);

    // 14.5 and 0.5 add up to the 15 seconds. The media channel's loss in between must not start
    // the time anew, or the session would outlive the second step.
    advance(14.5);
    EXPECT_NE(model->state().status, notRestored);
    advance(0.5);
    EXPECT_EQ(model->state().status, notRestored);
    EXPECT_FALSE(Access::session(*model).resumeToken || Access::session(*model).handoffLease || Access::session(*model).recovery.valid());
}

TEST_F(RecoveryTest, WithoutAResumeTokenALostConnectionEndsTheSessionAtOnce) {
    // A new `hello` from the same phone takes the place of the fixture's session, this time
    // without the handoff flag. Its loss therefore ends the session with the connection's own
    // error as status.
    auto plain = sayHello(helloNamed("Phone"));
    plain.channel->close("Connection reset by peer");
    settle();
    EXPECT_EQ(model->state().status, "Connection reset by peer");
    EXPECT_FALSE(Access::session(*model).recovery.valid());
}

TEST_F(RecoveryTest, SilentControllerIsAskedToHandOffAndTheSessionSwitches) {
    advance(7);
    // Seven seconds without a message are enough to begin recovery, though the connection is still
    // open. The request goes out once and is not repeated.
    EXPECT_EQ(sentOfKind(control, MessageKind::handoffNeeded).size(), 1u);
    EXPECT_TRUE(sentOfKind(control, MessageKind::handoffNeeded)[0].body.empty());
    EXPECT_TRUE(Access::session(*model).recovery.valid());

    // The resume `welcome`: a fresh session token, the same resume and file tokens.
    auto newControl = resume(*first.resumeToken);
    const auto resumed = welcomeOf(newControl);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->session.size(), 44u);
    // A session token is used up by the attach that presents it, so the candidate needs a new one.
    // The resume and file tokens belong to the session and outlast the move.
    EXPECT_NE(resumed->session, first.session);
    EXPECT_EQ(resumed->resumeToken, first.resumeToken);
    EXPECT_EQ(resumed->fileToken, first.fileToken);
    EXPECT_EQ(resumed->videoPort, videoPort);
    EXPECT_TRUE(Access::approved(*model).contains(newControl.channel->id()));

    // This attach is what moves the session: the checks below find the old channels closed and the
    // new ones in their roles at once.
    auto newMedia = attachVideo(resumed->session);
    EXPECT_EQ(closeReason(control), "Connection switched");
    EXPECT_EQ(closeReason(media), "Connection switched");
    // The old channels are closed without a failure message, because the session goes on elsewhere
    // and has not ended.
    EXPECT_TRUE(failures(control).empty());
    EXPECT_TRUE(isController(newControl));
    EXPECT_TRUE(isMedia(newMedia));
    EXPECT_TRUE(Access::approved(*model).contains(newMedia.channel->id()));
    EXPECT_FALSE(Access::session(*model).recovery.valid());
    EXPECT_FALSE(Access::session(*model).sessionToken);
    EXPECT_TRUE(Access::mediaRoute(*model)->snapshot().attached);
    EXPECT_TRUE(Access::topic<ScreenSession>(*model).streamingActivity());
    // A video decoder cannot start in the middle of a stream, so the new channel needs a keyframe.
    // Asking the running capture for one avoids a restart.
    EXPECT_EQ(count("capture.requestKeyframe"), 1);  // capture keeps running
    EXPECT_EQ(model->state().status, "Connected to Phone");

    // The cancelled recovery ends nothing; the new controller is heard.
    for (int i = 0; i < 4; ++i) {
        // Four rounds make 20 seconds, past the 15 after which the recovery would have ended the
        // session. A ping every 5 seconds stays below the 7 seconds of silence that would start
        // another.
        advance(5);
        deliver(newControl, MessageKind::ping, toBytes("x"));
    }
    EXPECT_TRUE(isOpen(newControl));
    EXPECT_TRUE(isOpen(newMedia));
    EXPECT_EQ(sentOfKind(newControl, MessageKind::pong).size(), 4u);
    EXPECT_EQ(model->state().status, "Connected to Phone");
}

TEST_F(RecoveryTest, SwitchWithoutAnEarlierMediaChannelStartsCapture) {
    // A session whose phone never attached video moves.
    auto unattached = sayHello(helloNamed("Phone", true));
    const auto resumeToken = *welcomeOf(unattached)->resumeToken;
    // Taken after the new `hello`, so the comparison below counts one start made by the switch
    // itself.
    const auto starts = services.capture->starts.size();
    auto newControl = resume(resumeToken);
    auto newMedia = attachVideo(welcomeOf(newControl)->session);
    EXPECT_TRUE(isController(newControl));
    EXPECT_TRUE(isMedia(newMedia));
    EXPECT_EQ(closeReason(unattached), "Connection switched");
    // No media channel was ever attached to this session, so there is no running capture to ask
    // for a keyframe; the switch starts one instead.
    EXPECT_EQ(count("capture.requestKeyframe"), 0);
    ASSERT_EQ(services.capture->starts.size(), starts + 1);
    EXPECT_FALSE(services.capture->starts.back().activate);
}

TEST_F(RecoveryTest, CandidateIsNoControllerBeforeTheSwitch) {
    auto candidate = resume(*first.resumeToken);
    // The candidate has been approved and has its `welcome`, but control still belongs to the old
    // channel. Any controller message from it before the switch costs it the connection and the
    // lease.
    deliver(candidate, MessageKind::ping);
    EXPECT_EQ(failures(candidate), std::vector<Failure>{Failure("Not the active controller")});
    EXPECT_EQ(closeReason(candidate), "Not the active controller");
    EXPECT_TRUE(sentOfKind(candidate, MessageKind::pong).empty());
    // Its lease is dropped with it.
    EXPECT_FALSE(Access::session(*model).handoffLease->candidate());
    EXPECT_TRUE(isController(control));
}

TEST_F(RecoveryTest, ResumeNeedsTheControllersPhoneAndTheRightToken) {
    // The token is right but the phone is another one. It gets a different text from the wrong
    // token below, and being paired does not help it.
    auto other = resume(*first.resumeToken, otherPairedPin);
    EXPECT_EQ(failures(other), std::vector<Failure>{Failure(cannotResume)});

    // The session token comes from the same `welcome` but does not serve as a resume token. The
    // failed attempt must leave no candidate behind, or it would block the rightful one.
    auto wrong = resume(first.session);
    EXPECT_EQ(failures(wrong), std::vector<Failure>{Failure(notAuthorized)});
    EXPECT_FALSE(Access::session(*model).handoffLease->candidate());

    auto garbled = connect(false, pairedPin);
    deliver(garbled, MessageKind::resumeSession, toBytes("[]"));
    ASSERT_EQ(failures(garbled).size(), 1u);
    EXPECT_NE(failures(garbled)[0].message, notAuthorized);

    // An approved channel, even the controller's own, cannot resume.
    deliverValue(control, MessageKind::resumeSession, SessionResume{*first.resumeToken});
    EXPECT_EQ(failures(control), std::vector<Failure>{Failure(cannotResume)});
}

TEST_F(RecoveryTest, OneCandidateAtATimeUntilItsLeaseExpires) {
    auto candidate = resume(*first.resumeToken);
    // Half a second short of the limit, so the first candidate still holds the lease and even the
    // right token is turned away.
    advance(9.5);
    auto early = resume(*first.resumeToken);
    EXPECT_EQ(failures(early), std::vector<Failure>{Failure(notAuthorized)});
    EXPECT_TRUE(isOpen(candidate));

    // At 10 s the candidate's connection goes and a new offer stands.
    advance(0.5);
    EXPECT_EQ(closeReason(candidate), "Connection switch expired");
    EXPECT_FALSE(Access::session(*model).handoffLease->candidate());
    // The resume token is not used up by a candidate that expired. The same phone can try again
    // with it for as long as the session lasts.
    auto later = resume(*first.resumeToken);
    ASSERT_TRUE(welcomeOf(later));
    EXPECT_EQ(Access::session(*model).handoffLease->candidateId(), later.channel->id());
}

TEST_F(RecoveryTest, LeaseAtExactlyTenSecondsHasExpired) {
    auto candidate = resume(*first.resumeToken);
    const auto token = welcomeOf(candidate)->session;
    auto video = connect(true, pairedPin);
    // Exactly at the deadline, before the switch timeout has had its turn.
    clocks.advance(10.0);
    // Calls the handler from a task on the main executor instead of using `deliverValue()`, so the
    // attach does not travel through the channel first. The lease must then find for itself that
    // its time is over.
    main.post([&] {
        Session::handleMessage(*model, MessageKind::attachVideo, json::encodeBytes(VideoAttachment{token}),
                               video.channel, true);
    });
    main.runUntilIdle();
    settle();
    EXPECT_EQ(closeReason(video), "Invalid video session");
    EXPECT_EQ(closeReason(candidate), "Connection switch expired");
    // An attach that comes too late costs the candidate and the new video channel, not the
    // session: the old pair keeps its roles.
    EXPECT_TRUE(isController(control));
    EXPECT_TRUE(isMedia(media));
    EXPECT_TRUE(isOpen(control));
}

TEST_F(RecoveryTest, LeaseJustBeforeTenSecondsSwitches) {
    auto candidate = resume(*first.resumeToken);
    const auto token = welcomeOf(candidate)->session;
    auto video = connect(true, pairedPin);
    // Moves the clock without running the executors. Together with the test above this fixes the
    // limit: 9.999 seconds still switches, 10.0 does not.
    clocks.advance(9.999);
    deliverValue(video, MessageKind::attachVideo, VideoAttachment{token});
    EXPECT_TRUE(isController(candidate));
    EXPECT_TRUE(isMedia(video));
    // The switch timeout finds the switch done.
    advance(1);
    EXPECT_TRUE(isOpen(candidate));
}

TEST_F(RecoveryTest, AttachVideoWithAWrongTokenOrFromAnotherPhoneDoesNotSwitch) {
    auto candidate = resume(*first.resumeToken);
    const auto token = welcomeOf(candidate)->session;
    auto wrong = attachVideo(first.session);  // consumed by the first attach
    EXPECT_EQ(closeReason(wrong), "Invalid video session");
    // The token is the right one, but it counts only with the pin of the phone that holds the
    // lease.
    auto otherPhone = attachVideo(token, otherPairedPin);
    EXPECT_EQ(closeReason(otherPhone), "Invalid video session");
    // The candidate is still there for the right attach.
    auto right = attachVideo(token);
    EXPECT_TRUE(isMedia(right));
    EXPECT_TRUE(isController(candidate));
}

// The media channel itself may present the new token: it stays the media
// channel rather than being closed as an old one.
TEST_F(RecoveryTest, MediaChannelThatClaimsTheLeaseStaysOpen) {
    auto candidate = resume(*first.resumeToken);
    // The channel is old and new media channel at once. The switch closes the old channels, so it
    // has to leave out the one that presented the token.
    deliverValue(media, MessageKind::attachVideo, VideoAttachment{welcomeOf(candidate)->session});
    EXPECT_TRUE(isController(candidate));
    EXPECT_TRUE(isMedia(media));
    EXPECT_TRUE(isOpen(media));
    EXPECT_EQ(closeReason(control), "Connection switched");
    EXPECT_EQ(count("capture.requestKeyframe"), 1);
}

TEST_F(RecoveryTest, EndingTheSessionTellsThePendingCandidate) {
    auto candidate = resume(*first.resumeToken);
    // The candidate is neither controller nor media channel yet, so ending the session must reach
    // it through the lease. Otherwise it would wait for a switch that can no longer come.
    model->endRemoteSession("Stopped on your Mac", Failure::Code::stopped, {.restoreInputDevice = true});
    settle();
    EXPECT_EQ(failures(candidate), std::vector<Failure>{Failure("Stopped on your Mac", Failure::Code::stopped)});
    EXPECT_EQ(closeReason(candidate), "Stopped on your Mac");
}

}  // namespace
}  // namespace orvia::testing
