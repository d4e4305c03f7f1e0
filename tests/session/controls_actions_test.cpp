// The Controls actions that the host runs itself, the file-access gate and
// the follow-ups of performed actions.
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/serial_queue.hpp"
#include "testing/pump_until.hpp"
#include "tests/session/controls_fixture.hpp"

namespace orvia::testing {
namespace {

constexpr const char* fileAccessOff = "File access is turned off. Open From Mac to enable it.";

class ControlsActionsTest : public ControlsFixture {};

// --- refusals without side effects (diagnostics)

class ControlsDiagnosticsTest : public ControlsFixture {
protected:
    HostOptions options() override {
        auto options = defaultOptions();
        options.allowsSideEffects = false;
        return options;
    }
};

// The host answers these requests itself: the exact result is the request's id with the text, and
// the count of performed requests stays at zero. The clipboard row is refused as a whole, so its
// text is not written either.
TEST_F(ControlsDiagnosticsTest, ActionsWithSideEffectsRefuse) {
    struct Row {
        UtilityRequest request;
        std::string text;
    };
    UtilityRequest shortcut(Action::shortcut, Uuid::random(), std::nullopt, std::nullopt, std::nullopt, 3, 0x100000);
    const std::vector<Row> rows{
        {shortcut, "Shortcuts disabled in diagnostics."},
        {requestOf(Action::lock), "Locking disabled in diagnostics."},
        {requestOf(Action::clipboardWrite, "hi", std::nullopt, true), "Pasting into apps is disabled in diagnostics."},
        {requestOf(Action::mediaSelect, "all"), "Playback disabled in diagnostics."},
        {requestOf(Action::audioStart), "Audio capture disabled in diagnostics."},
        {requestOf(Action::microphoneStart), "Set up iPhone Microphone in Orvia on your Mac first."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ask(row.request), UtilityResult(row.request.id, row.text));
    }
    EXPECT_EQ(performCount(), 0);
    EXPECT_FALSE(called("input.sendShortcut(12,1310720)"));
    // A start that was refused must leave no token behind, or a media channel could still attach
    // with it.
    EXPECT_FALSE(Access::topic<ComputerAudio>(*model).tokenOutstanding());
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).token());

    // Without side effects the screen-recording test is skipped.
    permissions->screenRecording = false;
    const auto start = requestOf(Action::startScreen);
    EXPECT_TRUE(ask(start).videoToken);
}

// --- shortcuts and locking

TEST_F(ControlsActionsTest, ShortcutPressesTheKeysOrAnswersTheFailure) {
    UtilityRequest shortcut(Action::shortcut, Uuid::random(), std::nullopt, std::nullopt, std::nullopt, 3, 0x100000);
    EXPECT_EQ(ask(shortcut), UtilityResult(shortcut.id));
    // The journal writes the modifiers in decimal: 0x100000 in the request is 1048576 here.
    EXPECT_TRUE(called("input.sendShortcut(3,1048576)"));

    services.input->shortcutError = "Keyboard events are blocked.";
    // A request sent again under an id already seen can be answered as already received, as the
    // file access tests show, so the second press takes a new id.
    shortcut.id = Uuid::random();
    EXPECT_EQ(ask(shortcut), UtilityResult(shortcut.id, std::string("Keyboard events are blocked.")));
}

TEST_F(ControlsActionsTest, LockAnswersThenEndsTheSession) {
    const auto lock = requestOf(Action::lock);
    EXPECT_EQ(ask(lock), UtilityResult(lock.id));
    EXPECT_EQ(screenLocker->locks, 1);
    EXPECT_FALSE(services.journal->contains("input.sendShortcut(12,1310720)"));  // the system locks, no keystroke
    // The connection outlives the answer for a moment, so the phone can read it; the close follows
    // within 0.2 s.
    EXPECT_TRUE(isOpen(phone));
    advance(0.2);
    EXPECT_EQ(closeReason(phone), "Lock requested");

    // A lock the system refused ends nothing.
    phone = connectController();
    // The first lock ended the session, so a new controller has connected and Controls are turned
    // on for it by hand. The second argument hands the current updates setting back unchanged.
    Access::topic<Controls>(*model).enable(true, Access::topic<Controls>(*model).updatesEnabled());
    screenLocker->error = "The Mac couldn\u2019t be locked.";
    const auto failing = requestOf(Action::lock);
    EXPECT_EQ(ask(failing), UtilityResult(failing.id, std::string("The Mac couldn\u2019t be locked.")));
    // An accepted lock closed the connection within 0.2 s, so half a second is enough to show that
    // no close is on its way.
    advance(0.5);
    EXPECT_TRUE(isOpen(phone));
}

// Keeps the locker's system from answering until the test opens it (or the
// tests' wait limit passes).
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers a gate opened before the wait began as well as spurious wakeups.
        // When the limit passes, the wait simply returns, so a test that forgets to open the gate
        // cannot hang the queue's thread for good.
        opened_.wait_for(lock, pumpLimit, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            // The flag changes under the mutex so that a waiter cannot miss the opening between
            // testing the flag and going to sleep. The notice follows once the mutex is free, so
            // the woken thread does not run straight into it.
            open_ = true;
        }
        opened_.notify_all();
    }
    // Closing needs no notice: it matters to the next wait, not to a thread that has already been
    // let through.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The lock waits for the system on the locker's own queue; the main executor
// goes on meanwhile and the answer comes once the system has answered.
class SlowLockTest : public ControlsActionsTest {
protected:
    void SetUp() override {
        ControlsActionsTest::SetUp();
        screenLocker->runsOn = &lockQueue;
        // The hook blocks the thread of the lock queue that the locker was just given. On the main
        // executor the same wait would stop the test itself, which is the one to open the gate.
        screenLocker->beforeLock = [this] { gate.wait(); };
    }
    void TearDown() override {
        // A lock still waiting at the gate is let through and finished before the base fixture is
        // taken down.
        systemAnswers();
        ControlsActionsTest::TearDown();
        // The queue belongs to this class and is destroyed before the members of the base class,
        // so the locker must not keep a pointer to it.
        screenLocker->runsOn = nullptr;
    }
    // Lets the system answer and runs what its answer brought to the main executor.
    void systemAnswers() {
        // The order matters. With the gate still closed, the empty job would wait behind the
        // blocked lock. Once it is open, the job returns after the lock has run, and settling then
        // handles what the lock posted to the main executor.
        gate.open();
        lockQueue.sync([] {});
        settle();
    }

    // Declared before the queue and so destroyed after it, since the queue's work waits on this
    // gate.
    Gate gate;
    SerialQueue lockQueue{"test.screenLock"};
};

TEST_F(SlowLockTest, AnswerComesWhenTheSystemDoes) {
    struct Row {
        std::optional<std::string> refusal;
        bool sessionEnds;
    };
    // A refused lock leaves the session on for the next row.
    for (const auto& row : {Row{"The Mac couldn\u2019t be locked.", false}, Row{std::nullopt, true}}) {
        SCOPED_TRACE(row.refusal.value_or("accepted"));
        // The previous row left the gate open, so it is closed again before the next lock is sent.
        gate.close();
        screenLocker->error = row.refusal;
        const auto lock = requestOf(Action::lock);
        send(lock);
        EXPECT_FALSE(answerTo(lock));  // the main executor returned while the system is silent
        systemAnswers();
        EXPECT_EQ(answerTo(lock), row.refusal ? UtilityResult(lock.id, *row.refusal) : UtilityResult(lock.id));
        advance(0.2);
        // The time passes for both rows: an accepted lock has closed the connection by then with
        // its reason, while a refused one leaves no reason at all.
        EXPECT_EQ(closeReason(phone), row.sessionEnds ? std::optional<std::string>("Lock requested") : std::nullopt);
    }
}

TEST_F(SlowLockTest, SessionThatEndedMeanwhileIsNeitherAnsweredNorEndedAgain) {
    const auto lock = requestOf(Action::lock);
    send(lock);
    // Another phone takes over while the lock waits. The system still locks once, but the result
    // belongs to a session that is gone: neither phone gets an answer, and the new session stays
    // open past the moment at which an accepted lock would have closed it.
    const auto next = connectController(otherPairedPin);  // a new session
    systemAnswers();
    EXPECT_EQ(screenLocker->locks, 1);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(answers(next).empty());
    advance(0.5);
    EXPECT_TRUE(isOpen(next));
}

// --- clipboard and paste

TEST_F(ControlsActionsTest, ClipboardWriteWithPaste) {
    performSucceeds();
    // Without paste: performed and nothing more.
    const auto plain = requestOf(Action::clipboardWrite, "hello");
    EXPECT_EQ(ask(plain), UtilityResult(plain.id));
    EXPECT_FALSE(called("input.sendShortcut(9,1048576)"));

    // The flag asks for a paste after the write. The plain request above equals a bare result, so
    // pasteSent is set just for a paste that went out.
    const auto paste = requestOf(Action::clipboardWrite, "hello", std::nullopt, true);
    auto expected = UtilityResult(paste.id);
    expected.pasteSent = true;
    EXPECT_EQ(ask(paste), expected);
    EXPECT_TRUE(called("input.sendShortcut(9,1048576)"));

    // The write comes first and has succeeded when the keystroke fails, so the answer says that
    // the text is on the clipboard and adds the reason the paste failed.
    services.input->shortcutError = "no focus";
    const auto failing = requestOf(Action::clipboardWrite, "hello", std::nullopt, true);
    EXPECT_EQ(ask(failing), UtilityResult(failing.id, std::string("Text is on the Mac clipboard, but Paste "
                                                                   "couldn\u2019t be sent. no focus")));
    // The plain write, the paste and the paste that failed each reached the service once.
    EXPECT_EQ(performCount(), 3);

    // Accessibility is tested before the write, not before the keystroke, so a paste that could
    // not be sent is refused while the clipboard still holds its old content and the count stays
    // at three.
    permissions->accessibility = false;
    const auto untrusted = requestOf(Action::clipboardWrite, "hello", std::nullopt, true);
    EXPECT_EQ(ask(untrusted),
              UtilityResult(untrusted.id,
                            std::string("Allow Accessibility for Orvia on your Mac to paste into the focused app.")));
    EXPECT_EQ(performCount(), 3);  // the clipboard was not touched
}

TEST_F(ControlsActionsTest, NoPasteAfterTheSessionMovedOn) {
    holdPerform();
    const auto paste = requestOf(Action::clipboardWrite, "hello", std::nullopt, true);
    send(paste);
    // The write is under way when another phone takes over. Its result must not press any keys
    // now, because the paste was asked for by a session that has ended, and the old phone gets no
    // answer.
    connectController(otherPairedPin);
    answerNext();
    EXPECT_FALSE(called("input.sendShortcut(9,1048576)"));
    EXPECT_TRUE(answers().empty());
}

TEST_F(ControlsActionsTest, PerformErrorsComeBackWithoutPaste) {
    services.utilities->performHandler = [](const UtilityRequest& request, const std::function<bool()>&) {
        Completion<UtilityResult> answer;
        // Resolved before anyone awaits it, so the failed result is there at once. The error comes
        // back word for word, and the paste that would have followed a success is left out.
        answer.resolver().resolve(UtilityResult(request.id, std::string("Clipboard unavailable.")));
        return awaitAnswer(answer);
    };
    const auto paste = requestOf(Action::clipboardWrite, "hello", std::nullopt, true);
    EXPECT_EQ(ask(paste), UtilityResult(paste.id, std::string("Clipboard unavailable.")));
    EXPECT_FALSE(called("input.sendShortcut(9,1048576)"));
}

// --- screen sharing

TEST_F(ControlsActionsTest, StartScreenHandsOutANewTokenEachTime) {
    const auto first = ask(requestOf(Action::startScreen));
    const auto second = ask(requestOf(Action::startScreen));
    ASSERT_TRUE(first.videoToken && second.videoToken);
    EXPECT_NE(*first.videoToken, *second.videoToken);
    // The session keeps one token, the latest. The first one stops working as soon as the second
    // is handed out, although no channel had used it yet.
    EXPECT_EQ(Access::session(*model).sessionToken, second.videoToken);

    auto stale = connect(true, pairedPin);
    // Attaching with the replaced token closes the channel, even though it comes from a paired
    // phone.
    deliverValue(stale, MessageKind::attachVideo, VideoAttachment{*first.videoToken});
    EXPECT_FALSE(isOpen(stale));

    auto media = connect(true, pairedPin);
    deliverValue(media, MessageKind::attachVideo, VideoAttachment{*second.videoToken});
    ASSERT_TRUE(isOpen(media));
    // With a media channel attached, a further start is refused and hands out no token, so the
    // running session keeps its own.
    const auto again = requestOf(Action::startScreen);
    EXPECT_EQ(ask(again), UtilityResult(again.id, std::string("Screen sharing is already active.")));
}

TEST_F(ControlsActionsTest, StartScreenNeedsScreenRecording) {
    permissions->screenRecording = false;
    const auto start = requestOf(Action::startScreen);
    EXPECT_EQ(ask(start), UtilityResult(start.id, std::string("Allow Screen Recording in Orvia on your Mac first.")));
    EXPECT_FALSE(Access::session(*model).sessionToken);
}

TEST_F(ControlsActionsTest, StopScreenEndsSharingAndWaitsForTheStop) {
    auto media = connectMedia();
    // The resume token and the hand-off lease are put in by hand, so that the stop has something
    // to clear. If either survived, the phone could still pick up sharing that it has ended.
    Access::session(*model).resumeToken = "resume";
    Access::session(*model).handoffLease = HandoffLease(pairedPin, "resume");
    const auto revision = Access::topic<ScreenSession>(*model).captureRevision();
    services.journal->clear();

    const auto stop = requestOf(Action::stopScreen);
    EXPECT_EQ(ask(stop), UtilityResult(stop.id));
    EXPECT_EQ(closeReason(media), "Screen sharing ended");
    EXPECT_TRUE(isOpen(phone));
    EXPECT_FALSE(Access::session(*model).media);
    EXPECT_FALSE(Access::session(*model).sessionToken);
    EXPECT_FALSE(Access::session(*model).resumeToken);
    EXPECT_FALSE(Access::session(*model).handoffLease);
    EXPECT_FALSE(Access::topic<ScreenSession>(*model).streamingActivity());
    EXPECT_EQ(Access::topic<ScreenSession>(*model).captureRevision(), revision + 1);
    EXPECT_FALSE(Access::topic<ScreenSession>(*model).transitioning());  // the stop has run
    const auto& calls = services.journal->calls();
    // Gives the position of the first such call, or the number of calls when it is missing. The
    // last of the three comparisons therefore proves that the capture stopped, and the chain
    // before it proves that both input calls were made, and in this order.
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("input.releaseInput"), at("input.setBounds(zero)"));
    EXPECT_LT(at("input.setBounds(zero)"), at("capture.stop"));
    EXPECT_LT(at("capture.stop"), static_cast<long>(calls.size()));

    // Without screen sharing it still answers once the stop is done.
    const auto again = requestOf(Action::stopScreen);
    EXPECT_EQ(ask(again), UtilityResult(again.id));
}

TEST_F(ControlsActionsTest, StopScreenClosesAHandOffCandidateButNotTheController) {
    auto candidate = connect(false, pairedPin);
    for (const auto& peer : {candidate, phone}) {
        HandoffLease lease(pairedPin, "resume");
        // The lease names the channel that is to take over. In the first round that is a separate
        // connection, which the stop closes. In the second it is the controller's own channel,
        // which must stay open although its lease is cleared just the same.
        ASSERT_TRUE(lease.offer(pairedPin, "resume", peer.channel->id(), "switch", clocks.uptime()));
        Access::session(*model).handoffLease = lease;
        send(requestOf(Action::stopScreen));
        EXPECT_FALSE(Access::session(*model).handoffLease);
    }
    EXPECT_EQ(closeReason(candidate), "Screen sharing ended");
    EXPECT_TRUE(isOpen(phone));
}

// --- file access and the gate

TEST_F(ControlsActionsTest, FileAccessReportsAndGrants) {
    auto& library = services.offers->fileLibrary;
    // With a false flag the action reports the current state and changes nothing; with a true one
    // it grants access.
    const auto report = requestOf(Action::fileAccess, std::nullopt, std::nullopt, false);
    auto expected = UtilityResult(report.id);
    expected.fileAccessGranted = false;
    EXPECT_EQ(ask(report), expected);
    EXPECT_TRUE(library.peers.empty());

    const auto grant = requestOf(Action::fileAccess, std::nullopt, std::nullopt, true);
    EXPECT_EQ(ask(grant).fileAccessGranted, true);
    // The grant is stored under the phone's pin, not its connection. The host handles both
    // requests itself, so the service is not asked to perform either.
    EXPECT_EQ(library.peers, std::set<std::string>{pairedPin});
    EXPECT_EQ(performCount(), 0);
}

TEST_F(ControlsActionsTest, TheGateAnswersAtOnceWhileFileAccessIsOff) {
    // The service would answer any request with success, so an error below can come from the gate
    // alone.
    performSucceeds();
    const auto list = requestOf(Action::fileList);
    auto refusal = UtilityResult(list.id, std::string(fileAccessOff));
    // The refusal carries the state of file access next to its text, so the expected result needs
    // both.
    refusal.fileAccessGranted = false;
    EXPECT_EQ(ask(list), refusal);

    const auto download = requestOf(Action::downloadStart, Uuid::random().string());
    EXPECT_EQ(ask(download).error, std::optional<std::string>(fileAccessOff));
    EXPECT_EQ(performCount(), 0);
    // The refusal was not stored.
    send(download);
    // The same id sent again gets this text instead of the refusal: the id is remembered although
    // its result is not.
    EXPECT_EQ(answers().back(), UtilityResult(download.id, std::string("This action was already received. Refresh "
                                                                        "to check its result.")));
    EXPECT_EQ(Access::topic<Controls>(*model).queued(), 0);

    // An explicitly offered file downloads without file access.
    const auto file = Uuid::random();
    // Offering this one file opens the gate for its download while the phone still has no general
    // file access.
    services.offers->offered.insert(file);
    const auto offered = requestOf(Action::downloadStart, file.string());
    EXPECT_EQ(ask(offered), UtilityResult(offered.id));

    services.offers->fileLibrary.peers.insert(pairedPin);
    const auto allowed = requestOf(Action::fileList);
    EXPECT_EQ(ask(allowed), UtilityResult(allowed.id));
    // The offered download and the list after the grant reached the service; the two refused
    // requests before them did not.
    EXPECT_EQ(performCount(), 2);
}

TEST_F(ControlsActionsTest, TheGateStopsBrowsingAndDownloadsButNotOffersOrCancels) {
    performSucceeds();
    // This id was not offered, so the download case has no exemption to rely on.
    const auto file = Uuid::random().string();
    struct Case {
        const char* name;
        UtilityRequest request;
        bool stopped;
    };
    const Case cases[] = {
        {"pin", requestOf(Action::filePin, file, std::nullopt, true), true},
        {"preview", requestOf(Action::filePreview, file), true},
        {"file manager selection", requestOf(Action::finderSelection), true},
        {"next piece of a file not offered", requestOf(Action::downloadNext, file, 0.0), true},
        {"offered files", requestOf(Action::offeredFiles), false},
        {"cancel", requestOf(Action::downloadCancel, file), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts from here, so that each case is judged by its own request: a stopped one adds
        // nothing, a passed one adds one.
        const int before = performCount();
        const auto answer = ask(c.request);
        EXPECT_EQ(answer.error, c.stopped ? std::optional<std::string>(fileAccessOff) : std::nullopt);
        EXPECT_EQ(performCount() - before, c.stopped ? 0 : 1);
    }
}

// --- the media player and Mac audio

TEST_F(ControlsActionsTest, MediaSelect) {
    services.utilities->status.canUseShortcuts = true;
    const auto all = requestOf(Action::mediaSelect, "all");
    auto expected = UtilityResult(all.id);
    expected.status = services.utilities->status;
    EXPECT_EQ(ask(all), expected);
    // The text "all" clears the selected source instead of looking one up.
    EXPECT_TRUE(called("playback.clear"));

    const auto source = Uuid::random().string();
    // The id of a listed audio source is turned into its application before the player is asked.
    // The next request uses a text with no such entry, and that goes to the player as it stands.
    services.audio->sourceApplications[source] = "org.videolan.vlc";
    EXPECT_FALSE(ask(requestOf(Action::mediaSelect, source)).error);
    EXPECT_TRUE(called("playback.selectSource(org.videolan.vlc)"));

    EXPECT_FALSE(ask(requestOf(Action::mediaSelect, "com.spotify.client")).error);
    EXPECT_TRUE(called("playback.selectSource(com.spotify.client)"));

    // The cast reaches the fake behind the player interface to make its selection fail; the
    // player's own text then becomes the answer's error.
    static_cast<FakeMediaPlayback&>(services.utilities->playback()).selectError =
        "This app closed. Refresh the source list.";
    const auto closed = requestOf(Action::mediaSelect, "com.spotify.client");
    EXPECT_EQ(ask(closed), UtilityResult(closed.id, std::string("This app closed. Refresh the source list.")));
}

TEST_F(ControlsActionsTest, AudioSourcesListsAppsAndRecordsTheirIcons) {
    UtilityApp running;
    running.id = Uuid::random().string();
    running.name = "Player";
    UtilityApp gone;
    gone.id = Uuid::random().string();
    gone.name = "Closed";
    services.audio->sources = {running, gone};
    // One of the two apps has a known location. Both are listed in the answer, but an icon is
    // recorded just for the one that has it.
    services.audio->runningLocations[running.id] = "/usr/share/applications/player.desktop";

    const auto request = requestOf(Action::audioSources);
    const auto answer = ask(request);
    EXPECT_EQ(answer.apps, (std::vector<UtilityApp>{running, gone}));
    // A reference, so the changes below are made in the service's own table.
    auto& icons = services.utilities->icons;
    EXPECT_EQ(icons, (std::map<std::string, std::string>{{running.id, "/usr/share/applications/player.desktop"}}));

    // A full table takes nothing more.
    while (icons.size() < 1'024) icons[Uuid::random().string()] = "/x";
    services.audio->runningLocations[gone.id] = "/y";
    // Removing one entry leaves 1,023 and the filler brings the table back to 1,024. Both apps now
    // have a location and neither is in the table, so the next listing would add them if there
    // were room.
    icons.erase(running.id);
    icons["filler"] = "/x";
    ask(requestOf(Action::audioSources));
    EXPECT_EQ(icons.size(), 1'024u);
    EXPECT_FALSE(icons.contains(running.id));

    services.audio->sourcesError = "Mac audio is not available on this Mac.";
    const auto failing = requestOf(Action::audioSources);
    EXPECT_EQ(ask(failing), UtilityResult(failing.id, std::string("Mac audio is not available on this Mac.")));
}

// The starts come at 0 and 6 s and the checks at 12 and 18 s, so each watchdog's 12 s ends at a
// check. The clock moves with the controller kept alive; otherwise its silence could end the
// connection first.
TEST_F(ControlsActionsTest, AudioStartPreparesASessionThatTheWatchdogEnds) {
    const auto app = Uuid::random().string();
    const auto first = requestOf(Action::audioStart, app);
    const auto answer = ask(first);
    ASSERT_TRUE(answer.videoToken);
    // The stream takes the id of the request that started it, which is how a watchdog can tell its
    // own stream from a later one.
    EXPECT_EQ(answer.audioStream, first.id);
    EXPECT_TRUE(Access::topic<ComputerAudio>(*model).accepts(*answer.videoToken));
    EXPECT_EQ(Access::topic<ComputerAudio>(*model).app(), app);
    EXPECT_EQ(Access::topic<ComputerAudio>(*model).stream(), first.id);

    // A second start ends the first; without text, all of the Mac's audio.
    advanceAlive(6);
    services.journal->clear();
    const auto second = requestOf(Action::audioStart);
    const auto secondAnswer = ask(second);
    EXPECT_TRUE(called("audio.stopCapture"));
    // Replacing a stream stops the capture but keeps the phone's audio route, which the new stream
    // goes on using. The route ends when the watchdog ends the audio altogether.
    EXPECT_FALSE(called("utilities.endPhoneAudioRoute"));
    EXPECT_NE(secondAnswer.videoToken, answer.videoToken);
    EXPECT_FALSE(Access::topic<ComputerAudio>(*model).app());
    EXPECT_EQ(Access::topic<ComputerAudio>(*model).stream(), second.id);

    advanceAlive(6);  // the first watchdog wakes: not its stream any more
    EXPECT_EQ(Access::topic<ComputerAudio>(*model).stream(), second.id);
    advanceAlive(6);  // 12 s after the second start, no audio channel
    EXPECT_TRUE(isOpen(phone));
    EXPECT_FALSE(Access::topic<ComputerAudio>(*model).tokenOutstanding());
    EXPECT_FALSE(Access::topic<ComputerAudio>(*model).stream());
    EXPECT_TRUE(called("utilities.endPhoneAudioRoute"));
}

TEST_F(ControlsActionsTest, AudioStopEndsMacAudio) {
    ask(requestOf(Action::audioStart));
    services.journal->clear();
    const auto stop = requestOf(Action::audioStop);
    EXPECT_EQ(ask(stop), UtilityResult(stop.id));
    // An explicit stop ends the route as well as the capture session, unlike a second start.
    EXPECT_TRUE(called("utilities.endPhoneAudioRoute"));
    EXPECT_FALSE(Access::topic<ComputerAudio>(*model).tokenOutstanding());
}

// --- the phone microphone

TEST_F(ControlsActionsTest, MicrophoneStartNeedsTheVirtualMicrophone) {
    const auto start = requestOf(Action::microphoneStart);
    // Cleared so that a stop in the journal could come from this request alone. The refusal comes
    // before the microphone is touched, so there is none.
    services.journal->clear();
    EXPECT_EQ(ask(start), UtilityResult(start.id, std::string("Set up iPhone Microphone in Orvia on your Mac first.")));
    EXPECT_FALSE(called("microphone.stop"));
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).token());
}

TEST_F(ControlsActionsTest, MicrophoneSessionsReplaceEachOtherAndTheWatchdogEndsThem) {
    services.utilities->phoneMicrophoneEnabled = true;
    const auto first = requestOf(Action::microphoneStart);
    const auto answer = ask(first);
    ASSERT_TRUE(answer.videoToken);
    EXPECT_EQ(answer.audioStream, first.id);
    EXPECT_EQ(Access::topic<PhoneMicrophone>(*model).stream(), first.id);
    // Copied now, because the second start puts its own watchdog in its place. Unlike the watchdog
    // of the Mac's audio, this one is finished as soon as its stream is replaced.
    const TaskHandle firstWatchdog = Access::topic<PhoneMicrophone>(*model).watchdog();

    advanceAlive(5);
    const auto second = requestOf(Action::microphoneStart);
    const auto secondAnswer = ask(second);
    EXPECT_TRUE(firstWatchdog.done());
    EXPECT_EQ(Access::topic<PhoneMicrophone>(*model).token(), secondAnswer.videoToken);
    EXPECT_EQ(Access::topic<PhoneMicrophone>(*model).stream(), second.id);

    // The second start came at 5 s, so this reaches 14.5 s: past the first stream's ten seconds,
    // half a second short of the second's.
    advanceAlive(9.5);
    EXPECT_EQ(Access::topic<PhoneMicrophone>(*model).stream(), second.id);
    advanceAlive(0.5);  // 10 s without a microphone channel
    EXPECT_TRUE(isOpen(phone));
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).stream());
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).token());
}

TEST_F(ControlsActionsTest, TheMicrophoneWatchdogEndsAStalledStream) {
    services.utilities->phoneMicrophoneEnabled = true;
    const auto start = requestOf(Action::microphoneStart);
    ask(start);
    advanceAlive(2);
    EXPECT_EQ(Access::topic<PhoneMicrophone>(*model).stream(), start.id);
    // Starting may stop the microphone too, so the journal is cleared to leave the watchdog's
    // call.
    services.journal->clear();
    services.microphone->stalled = true;
    // A quarter of a second is enough for a stall to be noticed, long before the ten seconds
    // allowed for a missing channel. Without a stall the stream was still there after two seconds.
    advanceAlive(0.25);
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).stream());
    EXPECT_TRUE(called("microphone.stop"));  // the Mac's input is not put back
    EXPECT_FALSE(called("microphone.stop(restore)"));
}

TEST_F(ControlsActionsTest, MicrophoneStopAnswersTheStatusOnceTheInputIsPutBack) {
    services.utilities->status.canUseShortcuts = true;
    const auto stop = requestOf(Action::microphoneStop);
    auto expected = UtilityResult(stop.id);
    expected.status = services.utilities->status;
    // The microphone's queue is busy (a start waiting for the audio server):
    // the stop waits there, and so does the answer.
    services.microphone->queueWork.holding = true;
    send(stop);
    EXPECT_FALSE(answerTo(stop));
    EXPECT_FALSE(called("microphone.stop(restore)"));
    // Releasing the queue lets the stop run and put the input back, and the answer with the status
    // follows. An answer sent earlier could describe an input that was about to change.
    services.microphone->queueWork.release();
    settle();
    EXPECT_TRUE(called("microphone.stop(restore)"));
    EXPECT_EQ(answerTo(stop), expected);
}

TEST_F(ControlsActionsTest, ASuccessfulInputDeviceChangeEndsThePhoneMicrophone) {
    services.utilities->phoneMicrophoneEnabled = true;
    ask(requestOf(Action::microphoneStart));
    // No handler is set yet, so the service refuses the change. The stream is still there
    // afterwards: a failed change must not cost the phone its microphone.
    const auto failing = requestOf(Action::inputDevice, "BuiltInMic");
    EXPECT_EQ(ask(failing).error, std::optional<std::string>("Unsupported utility action."));
    EXPECT_TRUE(Access::topic<PhoneMicrophone>(*model).stream());

    performSucceeds();
    const auto change = requestOf(Action::inputDevice, "BuiltInMic");
    EXPECT_EQ(ask(change), UtilityResult(change.id));
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).stream());
}

// A diagnostic run with a microphone device of its own: the device is asked
// on the microphone's queue, and the main executor goes on meanwhile.
class DiagnosticMicrophoneTest : public ControlsFixture {
protected:
    HostOptions options() override {
        auto options = defaultOptions();
        options.allowsSideEffects = false;
        // A run without side effects normally refuses the microphone outright. With a device
        // given, the request goes on to ask whether the device is available.
        options.device = std::make_shared<DisabledMicrophoneDevice>();
        return options;
    }
};

TEST_F(DiagnosticMicrophoneTest, MicrophoneStartAsksTheDeviceOnTheMicrophonesQueue) {
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available);
        services.microphone->available = available;
        services.microphone->queueWork.holding = true;
        const auto start = requestOf(Action::microphoneStart);
        send(start);
        EXPECT_FALSE(answerTo(start));
        // One piece of work is held, the question to the device, and the request has no answer
        // without it.
        EXPECT_EQ(services.microphone->queueWork.kept(), 1u);
        bool otherWorkRan = false;
        // Work posted to the main executor still runs while the question is held, which shows that
        // the executor is not blocked waiting for the device.
        main.post([&] { otherWorkRan = true; });
        settle();
        EXPECT_TRUE(otherWorkRan);
        EXPECT_FALSE(answerTo(start));
        services.microphone->queueWork.release();
        // Holding is turned off as well, so that work which follows the answer to the question is
        // not kept in its turn.
        services.microphone->queueWork.holding = false;
        settle();
        const auto answer = answerTo(start);
        // Ends the test when there is no answer, because the lines below read through it.
        ASSERT_TRUE(answer);
        if (available) {
            EXPECT_FALSE(answer->error);
            EXPECT_TRUE(answer->videoToken);
            EXPECT_EQ(Access::topic<PhoneMicrophone>(*model).stream(), start.id);
        } else {
            EXPECT_EQ(answer->error, std::optional<std::string>("Set up iPhone Microphone in Orvia on your Mac first."));
        }
    }
}

TEST_F(ControlsActionsTest, OtherActionsArePerformed) {
    for (auto action : {Action::status, Action::apps, Action::offeredFiles}) {
        const auto request = requestOf(action);
        // No handler is set, so this text is the service's own answer to a request it does not
        // know. It shows that the host passed the action on instead of handling it.
        EXPECT_EQ(ask(request).error, std::optional<std::string>("Unsupported utility action."));
    }
    EXPECT_EQ(performCount(), 3);
}

}  // namespace
}  // namespace orvia::testing
