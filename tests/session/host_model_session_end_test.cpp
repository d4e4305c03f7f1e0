// The end of a session: the tear-down order across the services, what each
// channel hears, and what the close of each kind of channel means.
#include "core/records/screen_media_frame.hpp"
#include "tests/session/host_fixture.hpp"

namespace orvia::testing {
namespace {

constexpr const char* stoppedOnMac = "Stopped on your Mac";

class SessionEndTest : public HostFixture {
protected:
    void SetUp() override {
        pair({pairedPin});
        make();
    }

    // A session with every kind of channel.
    struct Session {
        Peer controller, media, file, audio, microphone, candidate;
    };
    // Builds a session in which each kind of close has something to act on: five attached channels
    // and a candidate outside the session. The controller comes first; file, audio and microphone
    // then attach with a token that was set or offered beforehand.
    Session fullSession() {
        Session s;
        s.controller = connectController();
        s.media = connectMedia();
        Access::topic<FileChannel>(*model).setToken("file-token");
        s.file = connect(true, pairedPin);
        deliverValue(s.file, MessageKind::attachFiles, VideoAttachment{"file-token"});
        const auto audioToken = offerComputerAudio();
        s.audio = connect(true, pairedPin);
        deliverValue(s.audio, MessageKind::attachAudio, VideoAttachment{audioToken});
        services.utilities->phoneMicrophoneEnabled = true;
        const auto microphoneToken = offerPhoneMicrophone();
        s.microphone = connect(true, pairedPin);
        deliverValue(s.microphone, MessageKind::attachMicrophone, VideoAttachment{microphoneToken});
        // A connection that a handoff would move the session to.
        s.candidate = connect(false, pairedPin);
        Access::approved(*model).insert(s.candidate.channel->id());
        Access::session(*model).resumeToken = "resume";
        // The lease is created and offered with the same pin and resume token, and its candidate
        // is the channel just approved. That ties s.candidate to the session, so ending the
        // session has to reach it too.
        Access::session(*model).handoffLease.emplace(pairedPin, "resume");
        Access::session(*model).handoffLease->offer(pairedPin, "resume", s.candidate.channel->id(), "switch", clocks.uptime());
        Access::session(*model).admission = Uuid::random();
        // All six must be open here, or the later checks on close reasons would prove nothing.
        for (const auto* peer : {&s.controller, &s.media, &s.file, &s.audio, &s.microphone, &s.candidate}) {
            EXPECT_TRUE(isOpen(*peer));
        }
        return s;
    }
};

TEST_F(SessionEndTest, TearsDownInOrderAndTellsThePhoneWhy) {
    auto s = fullSession();
    // Both values are read before the end because the checks below compare with them. Clearing the
    // journal drops the calls made while the session was built, so the exact list holds the
    // tear-down alone.
    const auto epoch = Access::topic<Controls>(*model).epoch();
    const auto revision = Access::topic<ScreenSession>(*model).captureRevision();
    services.journal->clear();
    LogCapture logs;

    model->endRemoteSession(stoppedOnMac, Failure::Code::stopped, {.restoreInputDevice = true});

    // Compared before settle(), so these calls must have been made, in this order, by the time
    // endRemoteSession() returns. The capture stop is not among them: it is counted after
    // settle().
    EXPECT_EQ(services.journal->calls(), (std::vector<std::string>{
                                              "microphone.stop(restore)",
                                              "utilities.endPhoneAudioRoute",
                                              "audio.stopCapture",
                                              "audio.stopCapture",
                                              "audio.clearApps",
                                              "utilities.stopPhoneUtilities",
                                              "shell.audioAdjustment(hide)",
                                              "incomingFiles.cancel",
                                              "input.releaseInput",
                                              "input.setBounds(zero)",
                                          }));
    EXPECT_TRUE(logs.contains("Remote session stopped; held input released."));

    // The model is idle at once.
    EXPECT_EQ(model->state().status, stoppedOnMac);
    EXPECT_FALSE(model->state().connectedName);
    EXPECT_FALSE(model->state().phoneMicrophoneActive);
    EXPECT_EQ(model->state().offeredFileCount, 0);
    EXPECT_FALSE(Access::session(*model).controller || Access::session(*model).media || Access::topic<FileChannel>(*model).channel() ||
                 Access::topic<ComputerAudio>(*model).channel() || Access::topic<PhoneMicrophone>(*model).channel());
    EXPECT_FALSE(Access::topic<FileChannel>(*model).token() || Access::session(*model).resumeToken || Access::session(*model).handoffLease ||
                 Access::session(*model).admission || Access::topic<ScreenSession>(*model).streamingActivity());
    EXPECT_NE(Access::topic<Controls>(*model).epoch(), epoch);
    EXPECT_FALSE(Access::mediaRoute(*model)->snapshot().attached);
    // The transition stays open after the call returns because the capture stop is still to come;
    // after settle() the same query must give false.
    EXPECT_TRUE(Access::topic<ScreenSession>(*model).transitioning());
    EXPECT_EQ(Access::topic<ScreenSession>(*model).captureRevision(), revision + 1);

    settle();
    // The phone heard the reason on its controller and on the hand-off
    // candidate; every channel of the session closed with its own reason.
    EXPECT_EQ(failures(s.controller).back(), Failure(stoppedOnMac, Failure::Code::stopped));
    EXPECT_EQ(sent(s.controller).back().kind, MessageKind::failure);
    EXPECT_EQ(closeReason(s.controller), stoppedOnMac);
    EXPECT_EQ(closeReason(s.media), stoppedOnMac);
    EXPECT_EQ(failures(s.candidate).back(), Failure(stoppedOnMac, Failure::Code::stopped));
    EXPECT_EQ(closeReason(s.candidate), stoppedOnMac);
    EXPECT_EQ(closeReason(s.file), "Disconnected");
    EXPECT_EQ(closeReason(s.audio), "Disconnected");
    EXPECT_EQ(closeReason(s.microphone), "iPhone microphone stopped");
    // Media closes with the session's reason but gets no failure message; the phone hears that on
    // the controller and the candidate.
    EXPECT_TRUE(failures(s.media).empty());
    EXPECT_TRUE(Access::channels(*model).empty());
    EXPECT_TRUE(Access::approved(*model).empty());

    // Capture stopped behind the chain, and the transition is over.
    EXPECT_EQ(services.capture->stops, 1);
    EXPECT_FALSE(Access::topic<ScreenSession>(*model).transitioning());
    EXPECT_EQ(model->state().status, stoppedOnMac);  // the closes that followed changed nothing
}

TEST_F(SessionEndTest, WithNoPhoneEveryStepStillRuns) {
    // No channel is connected, yet the services are told to stop and capture stops once after
    // settle(), so a caller need not check for a session first.
    model->endRemoteSession("Mac is sleeping", Failure::Code::stopped);
    EXPECT_TRUE(services.journal->contains("microphone.stop"));
    EXPECT_TRUE(services.journal->contains("utilities.stopPhoneUtilities"));
    EXPECT_EQ(model->state().status, "Mac is sleeping");
    settle();
    EXPECT_EQ(services.capture->stops, 1);
}

TEST_F(SessionEndTest, KeepAdmissionKeepsTheHandshakeInProgress) {
    connectController();
    const auto admitted = Uuid::random();
    Access::session(*model).admission = admitted;
    // An end without keepAdmission clears the admission, as the first test shows; here the very
    // same id must survive. restoreInputDevice is not set, so the journal must show the microphone
    // stop without restore.
    model->endRemoteSession("Reconnected from this iPhone", Failure::Code::stopped, {.keepAdmission = true});
    EXPECT_EQ(Access::session(*model).admission, admitted);
    EXPECT_TRUE(services.journal->contains("microphone.stop"));
    EXPECT_FALSE(services.journal->contains("microphone.stop(restore)"));
}

TEST_F(SessionEndTest, OverlappingEndsChainTheirCaptureStops) {
    model->endRemoteSession("one", Failure::Code::stopped);
    // Called with no settle() in between, so the second end comes while the first transition is
    // open. The later reason wins and the transition must still finish; the number of capture
    // stops is left open beyond one.
    model->endRemoteSession("two", Failure::Code::stopped);
    settle();
    EXPECT_EQ(model->state().status, "two");
    EXPECT_GE(services.capture->stops, 1);
    EXPECT_FALSE(Access::topic<ScreenSession>(*model).transitioning());
}

TEST_F(SessionEndTest, MediaCloseWithoutAResumeTokenEndsTheSessionWithItsReason) {
    auto controller = connectController();
    auto media = connectMedia();
    // The text of the connection error is carried through: it becomes the close reason of media,
    // the failure sent to the controller and the status.
    media.connection->deliverError(ConnectionError{"Connection reset by peer", false});
    settle();
    EXPECT_EQ(closeReason(media), "Connection reset by peer");
    EXPECT_EQ(failures(controller).back(), Failure("Connection reset by peer", Failure::Code::stopped));
    EXPECT_EQ(model->state().status, "Connection reset by peer");
}

TEST_F(SessionEndTest, ControllerOrMediaCloseWithAResumeTokenStartsRecovery) {
    auto controller = connectController();
    auto media = connectMedia();
    // This token separates the test from the one above: there the media close ends the session,
    // here its reason must reach neither the controller nor the status.
    Access::session(*model).resumeToken = "resume";
    media.channel->close("Disconnected");
    settle();
    // Recovery decides from here: the session does not end with the close.
    for (const auto& failure : failures(controller)) EXPECT_NE(failure.message, "Disconnected");
    EXPECT_NE(model->state().status, "Disconnected");
}

TEST_F(SessionEndTest, FileAudioAndMicrophoneClosesEndOnlyTheirService) {
    auto s = fullSession();
    // fullSession() sets a resume token. Without it, a close mistaken for the end of the session
    // would close the controller instead of starting recovery, and the last checks would catch it.
    Access::session(*model).resumeToken.reset();
    services.journal->clear();

    s.file.channel->close("Disconnected");
    settle();
    EXPECT_FALSE(Access::topic<FileChannel>(*model).channel());
    EXPECT_EQ(services.journal->calls(), std::vector<std::string>{"incomingFiles.cancel"});

    // Cleared again before the next close, so each list holds the calls of one service alone.
    services.journal->clear();
    s.audio.channel->close("Disconnected");
    settle();
    EXPECT_FALSE(Access::topic<ComputerAudio>(*model).channel());
    EXPECT_EQ(services.journal->calls(),
              (std::vector<std::string>{"utilities.endPhoneAudioRoute", "audio.stopCapture"}));

    services.journal->clear();
    s.microphone.channel->close("Disconnected");
    settle();
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).channel());
    EXPECT_FALSE(model->state().phoneMicrophoneActive);
    // Closing the microphone channel stops it without the restore that a session end can ask for.
    EXPECT_EQ(services.journal->calls(), std::vector<std::string>{"microphone.stop"});

    EXPECT_TRUE(isOpen(s.controller));
    EXPECT_TRUE(isOpen(s.media));
    EXPECT_TRUE(failures(s.controller).empty());
}

TEST_F(SessionEndTest, ClosesOfTheEnrollingAdmittedAndCandidateChannelsDropTheirPlaces) {
    auto s = fullSession();
    // The candidate now holds two places, the admission and the lease's candidate, so its one
    // close must clear both.
    Access::session(*model).admission = s.candidate.channel->id();
    auto waiting = waitingEnrollment();

    waiting.channel->close("Disconnected");
    s.candidate.channel->close("Disconnected");
    settle();
    EXPECT_FALSE(Access::topic<Pairing>(*model).pending());
    EXPECT_FALSE(model->state().pendingName);
    // The waiting phone is dropped but the invitation stays, both in the topic and in the shown
    // state.
    EXPECT_TRUE(Access::topic<Pairing>(*model).invitation());
    EXPECT_TRUE(model->state().invitation);
    EXPECT_FALSE(Access::session(*model).admission);
    // The lease outlives its candidate: it is dereferenced here, so it must still exist with the
    // candidate alone removed.
    EXPECT_FALSE(Access::session(*model).handoffLease->candidate());
    EXPECT_TRUE(isOpen(s.controller));
}

}  // namespace
}  // namespace orvia::testing
