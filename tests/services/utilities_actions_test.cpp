// The Controls actions that the host hands to its Controls services.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/serial_queue.hpp"
#include "services/utilities/settling_audio_hardware.hpp"
#include "services/utilities/utility_texts.hpp"
#include "testing/pump_until.hpp"
#include "tests/services/utilities_fixture.hpp"

namespace orvia::testing {
namespace {

namespace texts = utility_texts;
namespace fs = std::filesystem;

// Adds a temporary tree of desktop entries and icons to the shared fixture. The tree is made when
// a test first asks for it and removed afterwards, so tests without apps never touch the disk
// here. Tests write their entries before make(), so that `folders` already names the tree when the
// service is built.
class UtilitiesActionsTest : public UtilitiesFixture {
protected:
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }

    // A folder of desktop entries, as the applications folder of the tests.
    fs::path applicationsFolder() {
        // An empty root_ means that no tree exists yet. Later calls reuse the same tree, so all
        // entries of a test end up together, and the random name keeps test runs at the same time
        // apart.
        if (root_.empty()) {
            root_ = fs::temp_directory_path() / ("orvia-apps-" + Uuid::random().string());
            fs::create_directories(root_ / "applications");
            fs::create_directories(root_ / "icons" / "hicolor" / "64x64" / "apps");
            // Not a real image: drawing is faked, and what counts is that the file name matches
            // the `Icon=editor` of every entry written below. The temporary stream closes at the
            // end of the statement, so the file is complete before it is looked up.
            std::ofstream(root_ / "icons" / "hicolor" / "64x64" / "apps" / "editor.png") << "png";
            // Replaces the lists instead of adding to them, so apps installed on the machine
            // cannot get into the results.
            folders.applications = {root_ / "applications"};
            folders.icons = {root_ / "icons"};
        }
        return root_ / "applications";
    }
    // `relative` may name folders, which are created as needed. The texts are written unescaped,
    // so `extra` has to bring its own line ends, as in "NoDisplay=true\n".
    void writeApp(const fs::path& relative, const std::string& name, const std::string& exec = "editor %U",
                  const std::string& extra = "") {
        const auto file = applicationsFolder() / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec
                            << "\nIcon=editor\n"
                            << extra;
    }
    std::vector<UtilityApp> apps() {
        auto result = perform(request(Action::apps));
        EXPECT_FALSE(result.error) << *result.error;
        // A refused request has failed the expectation by now; the empty list lets the test go on
        // to its own size check instead of throwing.
        return result.apps.value_or(std::vector<UtilityApp>{});
    }

private:
    fs::path root_;
};

TEST_F(UtilitiesActionsTest, RefusalsAreAnswersWithTheRequestsId) {
    make();
    const auto bad = request(Action::volume, std::nullopt, 2.0);
    const auto answer = perform(bad);
    EXPECT_EQ(answer.id, bad.id);
    EXPECT_EQ(answer.error, "Invalid volume.");
    // `current` stands for the session still being live. It has to be true again before the next
    // requests, or they would be answered sessionEnded instead of with their own texts.
    current = false;
    EXPECT_EQ(perform(request(Action::status)).error, texts::sessionEnded);
    current = true;
    EXPECT_EQ(perform(request(Action::fileAccess, std::nullopt, std::nullopt, true)).error,
              texts::fileAccessNeedsSession);
    EXPECT_EQ(perform(request(Action::lock)).error, texts::unsupportedAction);
}

TEST_F(UtilitiesActionsTest, VolumeAndMuteChangeTheDefaultOutputAndShowTheIndicator) {
    make();
    auto answer = perform(request(Action::volume, std::nullopt, 0.3));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(audio->device(speakers).volume, 0.3f);
    // The device keeps a float, and 0.3f widened to double is about 0.300000012, not 0.3. The
    // expected value is widened the same way, so the two compare equal.
    EXPECT_EQ(answer.status->volume, static_cast<double>(0.3f));
    answer = perform(request(Action::mute, std::nullopt, std::nullopt, true));
    EXPECT_EQ(audio->device(speakers).mute, 1u);
    EXPECT_EQ(answer.status->muted, true);
    // One indicator for the volume and one for the mute. The refused change below must leave the
    // count at 2.
    EXPECT_EQ(adjustments.size(), 2u);

    audio->device(speakers).volumeSettable = false;
    answer = perform(request(Action::volume, std::nullopt, 0.9));
    EXPECT_EQ(answer.error, "This audio output controls its own volume. Use its hardware controls.");
    EXPECT_EQ(audio->device(speakers).volume, 0.3f);
    EXPECT_EQ(adjustments.size(), 2u);
}

// Some audio systems confirm a change before the output takes it and read
// the value from before meanwhile: the answer is the value that was set, the
// system's own reading again once it shows another or the settle time passed.
TEST_F(UtilitiesActionsTest, AVolumeOrMuteConfirmedBeforeItAppliesIsAnsweredAsSet) {
    audio->writesApplyLater = true;
    make();
    auto answer = perform(request(Action::volume, std::nullopt, 0.3));
    // The fake has confirmed the write but still holds it back, so the device reads 1.0 while the
    // answer and the indicator already say 0.3.
    EXPECT_EQ(audio->device(speakers).volume, 1.0f);
    EXPECT_EQ(answer.status->volume, static_cast<double>(0.3f));
    EXPECT_EQ(adjustments.back().volume, static_cast<double>(0.3f));
    answer = perform(request(Action::mute, std::nullopt, std::nullopt, true));
    EXPECT_EQ(answer.status->muted, true);
    // Two values settle side by side: setting the mute must not give up the volume that is still
    // pending.
    EXPECT_EQ(answer.status->volume, static_cast<double>(0.3f));

    // Never applied: the system's reading once the settle time is over.
    main.advance(SettlingAudioHardware::settleSeconds);
    // Both held values have run out, so the status falls back to what the device had all along:
    // full volume and not muted.
    EXPECT_EQ(currentStatus().volume, 1.0);
    EXPECT_EQ(currentStatus().muted, false);

    // Another change shown meanwhile is what the system reads.
    perform(request(Action::volume, std::nullopt, 0.3));
    // 0.7 is neither the old reading of 1.0 nor the 0.3 just set, so it must come from someone
    // else. It is shown at once, without waiting for the settle time.
    audio->userSetVolume(speakers, 0.7f);
    EXPECT_EQ(currentStatus().volume, static_cast<double>(0.7f));
    // The delayed write lands after all. The status follows it from 0.7 to 0.3, as no held value
    // stands in the way any more.
    audio->applyPendingWrites();
    EXPECT_EQ(currentStatus().volume, static_cast<double>(0.3f));
}

TEST_F(UtilitiesActionsTest, DiagnosticRunsRefuseAudioChanges) {
    make(false);
    EXPECT_EQ(perform(request(Action::volume, std::nullopt, 0.3)).error, texts::audioChangesDisabled);
    EXPECT_EQ(perform(request(Action::outputDevice, "speakers")).error, texts::outputUnavailable);
    EXPECT_EQ(perform(request(Action::inputDevice, "microphone")).error, texts::inputSwitchingDisabled);
    EXPECT_EQ(perform(request(Action::mediaCommand, "playpause")).error, texts::playbackDisabled);
    // The texts alone would not prove that nothing was changed; the empty list of writes shows
    // that the refusals came before the audio system was told anything.
    EXPECT_TRUE(audio->writes.empty());
}

TEST_F(UtilitiesActionsTest, OutputAndInputDevicesAreChosenByUID) {
    const auto phone = audio->addInput("continuity", "Phone", fourCharCode("ccwl"));
    const auto usb = audio->addInput("usb", "USB");
    make();
    auto answer = perform(request(Action::outputDevice, "headphones"));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(audio->defaultOutput, headphones);
    EXPECT_EQ(perform(request(Action::outputDevice, "gone")).error, texts::outputUnavailable);

    EXPECT_EQ(perform(request(Action::inputDevice, "continuity")).error, texts::continuityRefused);
    // The refusal leaves the default where it was, so the switch to usb below starts from the
    // microphone.
    EXPECT_EQ(audio->defaultInput, microphone);
    answer = perform(request(Action::inputDevice, "usb"));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(audio->defaultInput, usb);
    EXPECT_EQ(perform(request(Action::inputDevice, "microphone")).status->inputs->at(0).selected, true);

    // The fake now leaves the default input as it is. The service has to read the default back to
    // notice, and it answers inputChanged as the microphone is still selected.
    audio->inputSwitchIgnored = true;
    EXPECT_EQ(perform(request(Action::inputDevice, "usb"), 1).error, texts::inputChanged);
    // The switch is still ignored as well, yet the text is another one: an input that cannot be
    // switched is told apart from a switch that did not take hold.
    audio->defaultInputSettable = false;
    EXPECT_EQ(perform(request(Action::inputDevice, "usb")).error, texts::inputNotSwitched);
    (void)phone;
}

// A system that confirms a new default at once and applies it a moment later
// (PipeWire's session manager): the answer waits for it, up to a second.
TEST_F(UtilitiesActionsTest, ADefaultDeviceAppliedLaterIsWaitedForUpToASecond) {
    const auto usb = audio->addInput("usb", "USB");
    make();
    audio->defaultsApplyLater = true;
    struct Case {
        Action action;
        const char* uid;
        AudioObjectID device;
        double appliedAfter;  // never when negative
        std::optional<std::string> error;
    };
    // The cases share one service and build on each other: the first leaves usb as the default
    // input, so asking for the microphone in the last is a real change, one that never arrives.
    for (const auto& [action, uid, device, appliedAfter, error] : std::vector<Case>{
             {Action::inputDevice, "usb", usb, 0.3, std::nullopt},
             {Action::outputDevice, "headphones", headphones, 0.99, std::nullopt},
             {Action::inputDevice, "microphone", microphone, -1, std::string(texts::inputChanged)},
         }) {
        SCOPED_TRACE(uid);
        // uid and action are copied into the closure under names of their own, as C++17 does not
        // let a lambda capture structured bindings directly.
        auto task = spawn(main, [&, uid = std::string(uid), action = action] {
            return utilities->perform(request(action, uid), [] { return true; });
        });
        // Takes the task up to its wait for the new default. The clock has not moved yet, so the
        // times below count from here.
        main.runUntilIdle();
        if (appliedAfter >= 0) {
            main.advance(appliedAfter);
            EXPECT_FALSE(task.done());
            audio->applyPendingDefaults();
            main.runUntilIdle();
        } else {
            // Still waiting at 0.99 and finished at 1.00: this pins the limit from both sides,
            // while the headphones, applied at 0.99, arrive just in time.
            main.advance(0.99);
            EXPECT_FALSE(task.done());
            main.advance(0.01);
        }
        ASSERT_TRUE(task.done());
        const auto answer = task.takeResult();
        EXPECT_EQ(answer.error, error);
        // The failed switch left the old default in place, so the device check below would not
        // hold for it.
        if (error) continue;
        const auto selected = action == Action::inputDevice ? audio->defaultInput : audio->defaultOutput;
        EXPECT_EQ(selected, device);
        // No observation runs in this test, so a count above 0 would be a listener that the wait
        // left behind.
        EXPECT_EQ(audio->listenerCount(audioSystemObject, action == Action::inputDevice ? AudioProperty::defaultInput
                                                                                        : AudioProperty::defaultOutput),
                  0u);
    }
}

TEST_F(UtilitiesActionsTest, ClipboardTextIsSentUpToTheLimitAndWrittenAsPlainText) {
    make();
    EXPECT_EQ(perform(request(Action::clipboardRead)).error, texts::noClipboardText);
    // There is no plain text on the clipboard, only a URL, and that is answered as the text.
    pasteboard->setString("https://example.com/", PasteboardType::url);
    EXPECT_EQ(perform(request(Action::clipboardRead)).text, "https://example.com/");

    EXPECT_FALSE(perform(request(Action::clipboardWrite, "hello")).error);
    EXPECT_EQ(pasteboard->string(PasteboardType::plainText), "hello");
    EXPECT_FALSE(pasteboard->string(PasteboardType::url));  // cleared first

    // The limit itself still passes, and one byte more is refused as a whole rather than cut
    // short.
    pasteboard->setString(std::string(65'536, 'a'), PasteboardType::plainText);
    EXPECT_EQ(perform(request(Action::clipboardRead)).text->size(), 65'536u);
    pasteboard->setString(std::string(65'537, 'a'), PasteboardType::plainText);
    EXPECT_EQ(perform(request(Action::clipboardRead)).error, texts::clipboardTooLarge);
    // Within 65,536 bytes but escaped beyond the answer's limit.
    pasteboard->setString(std::string(30'000, '\x01'), PasteboardType::plainText);
    EXPECT_EQ(perform(request(Action::clipboardRead)).error, texts::clipboardTooLarge);
}

// A clipboard whose owner is slow to answer, until the test lets it.
class SlowPasteboard final : public Pasteboard {
public:
    // Does not wait, so in a write it is setString that hangs.
    void clear() override {}
    std::optional<std::string> string(PasteboardType) override {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping and after each wake-up, so a release that came
        // first, or a wake-up without cause, does no harm.
        answered_.wait(lock, [&] { return released_; });
        return "copied";
    }
    // Borrows the wait of string() and drops the text. The result is true, as string() always
    // gives a value once released.
    bool setString(const std::string&, PasteboardType) override { return string(PasteboardType::plainText).has_value(); }
    void release() {
        {
            // The flag changes under the lock, so a waiter cannot miss it between its check and
            // its sleep. The notice goes out after the lock is given up, so the woken thread need
            // not wait for it.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        answered_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool released_ = false;
};

TEST_F(UtilitiesActionsTest, TheMainExecutorGoesOnWhileTheClipboardsOwnerIsSlow) {
    // A queue that works beside the test, unlike the manual executors: the call into the clipboard
    // really blocks. If it ran on the main executor, runUntilIdle() below would never return.
    SerialQueue queue("test.background");
    background = &queue;
    for (const auto action : {Action::clipboardRead, Action::clipboardWrite}) {
        SCOPED_TRACE(static_cast<int>(action));
        // A release is for good, so each action needs a new clipboard that is still silent.
        auto slow = std::make_shared<SlowPasteboard>();
        pasteboard = slow;
        make();
        const auto asked = request(action, action == Action::clipboardWrite ? std::optional<std::string>("hello")
                                                                            : std::nullopt);
        auto task = spawn(main, [&] { return utilities->perform(asked, [] { return true; }); });
        main.runUntilIdle();  // returns while the clipboard's owner is silent
        EXPECT_FALSE(task.done());
        slow->release();
        // The answer comes back from the queue at a moment the test cannot know, so the main
        // executor is run again and again until the task ends.
        ASSERT_TRUE(pumpUntil([&] { return main.runUntilIdle(); }, [&] { return task.done(); }));
        const auto answer = task.takeResult();
        EXPECT_FALSE(answer.error);
        if (action == Action::clipboardRead) {
            EXPECT_EQ(answer.text, "copied");
        }
        utilities.reset();  // before the queue it was given
    }
}

TEST_F(UtilitiesActionsTest, DiagnosticRunsUseAClipboardOfTheirOwn) {
    make(false);
    EXPECT_FALSE(perform(request(Action::clipboardWrite, "private")).error);
    // The system's clipboard stays empty although the write succeeded; the read below finds the
    // text in the service's own.
    EXPECT_FALSE(pasteboard->string(PasteboardType::plainText));
    EXPECT_EQ(perform(request(Action::clipboardRead)).text, "private");
}

TEST_F(UtilitiesActionsTest, AppsAreFoundOneFolderDeepSortedAndKeepTheirIdsForTheSession) {
    // Icons are read and drawn off the main executor.
    background = &worker;
    // The fake counts the drawings asked for while this executor is running; the count is checked
    // at the end.
    icons->caller = &main;
    writeApp("editor.desktop", "Editor 10");
    writeApp("Utilities/terminal.desktop", "editor 9");
    writeApp("a/b/deep.desktop", "Deep");
    writeApp("hidden.desktop", "Hidden", "hidden", "NoDisplay=true\n");
    writeApp("long.desktop", std::string(70, 'x'));
    make();
    const auto first = apps();
    ASSERT_EQ(first.size(), 3u);
    // Case is ignored and digits compare as numbers, so 9 comes before 10. By bytes, "Editor 10"
    // would be first. Of the five entries, the one two folders deep and the hidden one are
    // missing.
    EXPECT_EQ(first[0].name, "editor 9");
    // The path below the applications folder without its suffix, with the folder joined by a dash:
    // Utilities/terminal.desktop gives Utilities-terminal.
    EXPECT_EQ(first[0].bundleIdentifier, "Utilities-terminal");
    EXPECT_EQ(first[1].name, "Editor 10");
    EXPECT_EQ(first[2].name, std::string(64, 'x'));
    EXPECT_EQ(first[0].iconAvailable, true);
    // The comparison takes in the ids, so scanning again must not hand out new ones.
    EXPECT_EQ(apps(), first);

    const auto icon = perform(request(Action::appIcon, first[1].id));
    EXPECT_EQ(icon.iconPNG, icons->png);
    EXPECT_EQ(icons->drawn.back().filename(), "editor.png");
    // One byte more than 24 KiB. The icon is left out without an error, and as the earlier PNG
    // does not come back, the icon is drawn again for each request.
    icons->png = Bytes(24'577, 1);
    EXPECT_FALSE(perform(request(Action::appIcon, first[1].id)).iconPNG);
    EXPECT_FALSE(perform(request(Action::appIcon, first[1].id)).error);

    // Ends the life of the ids: the old one is refused for icons and launches alike, and the next
    // list gives the same app another.
    utilities->stopPhoneUtilities();
    main.runUntilIdle();
    EXPECT_EQ(perform(request(Action::appIcon, first[1].id)).error, texts::refreshApps);
    EXPECT_EQ(perform(request(Action::launchApp, first[1].id)).error, texts::refreshApps);
    EXPECT_NE(apps()[1].id, first[1].id);
    EXPECT_EQ(icons->callsOnCaller, 0);
}

TEST_F(UtilitiesActionsTest, AtMost256AppsAreListedTheFirstFound) {
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "app%03d.desktop", i);
        // File names go up while app names go down, so the order of finding and the order of the
        // list can be told apart. Had the list been sorted before the cut, it would begin with App
        // 0.
        writeApp(name, "App " + std::to_string(299 - i));
    }
    make();
    const auto listed = apps();
    ASSERT_EQ(listed.size(), 256u);
    // app000 ... app255 are found first; they are named App 299 ... App 44.
    EXPECT_EQ(listed.front().name, "App 44");
    EXPECT_EQ(listed.back().name, "App 299");
}

TEST_F(UtilitiesActionsTest, LaunchingRunsTheEntrysProgramWithoutAShell) {
    // The entry is read and the program started off the main executor.
    background = &worker;
    launcher->caller = &main;
    writeApp("editor.desktop", "Editor", "\"/opt/my editor/run\" --new-window %F; touch /tmp/pwned", "Path=/tmp\n");
    make();
    const auto listed = apps();
    EXPECT_FALSE(perform(request(Action::launchApp, listed[0].id)).error);
    ASSERT_EQ(launcher->launched.size(), 1u);
    // The quotes keep the path with its space in one piece, and %F vanishes as there are no files
    // to open. The semicolon and what follows are plain arguments to the program, so `touch` is
    // never run.
    EXPECT_EQ(launcher->launched[0],
              (std::vector<std::string>{"/opt/my editor/run", "--new-window", ";", "touch", "/tmp/pwned"}));
    EXPECT_EQ(launcher->directories[0], fs::path("/tmp"));
    EXPECT_EQ(perform(request(Action::launchApp, Uuid::random().string())).error, texts::refreshApps);
    EXPECT_EQ(launcher->callsOnCaller, 0);
}

TEST_F(UtilitiesActionsTest, ASessionThatEndsDuringTheScanGetsNoList) {
    writeApp("editor.desktop", "Editor");
    make();
    const auto asked = request(Action::apps);
    // The session is passed as a function, not as a value, so the service can ask again after the
    // scan and see the change made below.
    auto task = spawn(main, [&] { return utilities->perform(asked, [this] { return current; }); });
    current = false;  // before the scan's result comes back
    main.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.takeResult().error, texts::sessionEnded);
}

}  // namespace
}  // namespace orvia::testing
