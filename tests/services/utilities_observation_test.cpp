// The status snapshot and its pushes while the audio devices are observed.
#include "tests/services/utilities_fixture.hpp"

namespace orvia::testing {
namespace {

class UtilitiesObservationTest : public UtilitiesFixture {};

TEST_F(UtilitiesObservationTest, StatusDescribesTheDefaultOutputAndTheInputsWithoutTheVirtualMicrophone) {
    // The fourth argument, the code "ccap", is what sets the second flag of this device to true in
    // the list expected below; the built-in style microphone, added without it, gets false.
    const auto virtualMicrophone = audio->addInput(SystemUtilities::virtualMicrophoneUID, "iPhone Microphone");
    const auto phone = audio->addInput("continuity", "Phone", fourCharCode("ccap"));
    audio->device(speakers).volume = 0.25f;
    audio->device(speakers).mute = 1;
    // The virtual microphone is the default input here but is left out of the list, so both listed
    // inputs come out unselected. That it is the default shows in phoneMicrophoneSelected instead.
    audio->defaultInput = virtualMicrophone;
    microphoneSetup = MicrophoneSetupState::ready;
    defaults->setValue(StoredMicrophonePreference::microphoneEnabledKey, true);
    auto& utilities = make();

    const auto status = currentStatus();
    // The device holds a float and the status a double; 0.25 is exact in both, so a plain
    // comparison works.
    EXPECT_EQ(status.volume, 0.25);
    EXPECT_EQ(status.muted, true);
    EXPECT_TRUE(status.canSetVolume && status.canSetMute && status.canUseShortcuts);
    EXPECT_EQ(status.outputs, (std::vector<AudioOutput>{AudioOutput("speakers", "Speakers", true),
                                                        AudioOutput("headphones", "Headphones", false)}));
    EXPECT_EQ(status.inputs, (std::vector<AudioInput>{AudioInput("microphone", "Microphone", false, false),
                                                      AudioInput("continuity", "Phone", false, true)}));
    EXPECT_EQ(status.phoneMicrophoneSelected, true);
    EXPECT_EQ(status.phoneMicrophoneSetup, PhoneMicrophoneSetup::ready);
    EXPECT_EQ(status.phoneMicrophoneReady, true);
    EXPECT_EQ(status.canSetInput, true);
    EXPECT_EQ(status.supportsAudio, true);
    EXPECT_EQ(status.supportsDownloads, true);
    EXPECT_TRUE(utilities.microphonePreference()->isPhoneMicrophoneEnabled());
    (void)phone;
}

TEST_F(UtilitiesObservationTest, WithoutADefaultOutputTheStatusHasNoVolumeAndCannotSetIt) {
    // Both output devices still exist, but none is the default. Volume and mute are those of the
    // default output, so the status has no value for either and offers neither for setting.
    audio->defaultOutput.reset();
    make();
    const auto status = currentStatus();
    EXPECT_FALSE(status.volume);
    EXPECT_FALSE(status.muted);
    EXPECT_FALSE(status.canSetVolume || status.canSetMute);
}

TEST_F(UtilitiesObservationTest, DiagnosticRunsSupportNothingThatChangesTheComputer) {
    microphoneSetup = MicrophoneSetupState::ready;
    defaults->setValue(StoredMicrophonePreference::microphoneEnabledKey, true);
    // The setup state and the stored preference are the same as in the first test, which got ready
    // and enabled from them. The false passed here overrides both: the setup reads disabled and
    // the preference reads off, whatever is stored.
    auto& utilities = make(false);
    const auto status = currentStatus();
    EXPECT_EQ(status.phoneMicrophoneSetup, PhoneMicrophoneSetup::disabled);
    EXPECT_EQ(status.supportsAudio, false);
    EXPECT_EQ(status.supportsLock, false);
    EXPECT_EQ(status.canSetInput, false);
    EXPECT_FALSE(status.canUseShortcuts);
    EXPECT_FALSE(utilities.microphonePreference()->isPhoneMicrophoneEnabled());
}

TEST_F(UtilitiesObservationTest, ABurstOfVolumeChangesPushesOneStatusAfterTheSettleTime) {
    auto& utilities = make();
    utilities.startObserving();
    main.runUntilIdle();
    main.runUntilIdle();
    // Starting to observe makes a push of its own, which the next test counts; it is cleared so
    // that the counts below belong to the burst.
    pushes.clear();

    for (int step = 1; step <= 10; ++step) audio->userSetVolume(speakers, 0.05f * step);
    // The notices have to run before the clock moves, because they start the settle time of 0.05
    // s. At 0.049 s nothing has been pushed; at 0.051 s one status has.
    main.runUntilIdle();
    main.advance(0.049);
    EXPECT_TRUE(pushes.empty());
    main.advance(0.002);
    ASSERT_EQ(pushes.size(), 1u);
    // The one push carries the last of the ten steps: 0.05f * 10 rounds to 0.5f. The earlier nine
    // values are not seen.
    EXPECT_EQ(pushes[0].volume, static_cast<double>(0.5f));
    main.advance(1);
    EXPECT_EQ(pushes.size(), 1u);
}

TEST_F(UtilitiesObservationTest, ANewDefaultOutputMovesTheListenersAndPushesAtOnce) {
    auto& utilities = make();
    utilities.startObserving();
    main.runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(pushes.size(), 1u);
    EXPECT_EQ(audio->listenerCount(speakers, AudioProperty::volume), 1u);

    // The clock does not move between this change and the second push, so a new default output
    // skips the settle time that volume changes wait for.
    audio->userSetDefault(AudioScope::output, headphones);
    main.runUntilIdle();
    EXPECT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes.back().outputs->at(1).selected, true);
    EXPECT_EQ(audio->listenerCount(speakers, AudioProperty::volume), 0u);
    EXPECT_EQ(audio->listenerCount(headphones, AudioProperty::volume), 1u);
    EXPECT_EQ(audio->listenerCount(headphones, AudioProperty::mute), 1u);

    // An input change settles like a volume change.
    audio->userSetDefault(AudioScope::input, microphone);
    // The microphone was already the default input, so the notice itself brings the push, not a
    // different value. Exactly 0.05 s is enough for it.
    main.advance(0.05);
    EXPECT_EQ(pushes.size(), 3u);
}

TEST_F(UtilitiesObservationTest, ObservingTwiceRegistersOnceAndStoppingDropsQueuedNotices) {
    auto& utilities = make();
    utilities.startObserving();
    main.runUntilIdle();
    utilities.startObserving();
    main.runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(audio->listenerCount(), 5u);  // default output, input, list; volume and mute

    audio->userSetVolume(speakers, 0.1f);  // queued on the main executor
    // The volume notice is still waiting on the main executor when observing stops, so it runs
    // afterwards and must find nothing to do. The second that follows is far longer than the
    // settle time.
    utilities.stopObserving();
    pushes.clear();
    main.advance(1);
    EXPECT_TRUE(pushes.empty());
    EXPECT_EQ(audio->listenerCount(), 0u);
}

TEST_F(UtilitiesObservationTest, APendingSettledUpdateEndsWithTheSession) {
    auto& utilities = make();
    utilities.startObserving();
    main.runUntilIdle();
    main.runUntilIdle();
    pushes.clear();
    audio->userSetMute(speakers, 1);
    // Running the notice starts the settle time without ending it, so an update is pending when
    // the session's utilities stop. Passing the 0.05 s then gives no push.
    main.runUntilIdle();
    utilities.stopPhoneUtilities();
    main.runUntilIdle();
    main.advance(1);
    EXPECT_TRUE(pushes.empty());
    EXPECT_FALSE(utilities.observing());
}

TEST_F(UtilitiesObservationTest, AServiceIconGetsOneIdForTheLifeOfTheProcess) {
    auto& utilities = make();
    const auto first = utilities.sourceIcons()->sourceIconID("/usr/share/applications/a.desktop");
    EXPECT_EQ(utilities.sourceIcons()->sourceIconID("/usr/share/applications/a.desktop"), first);
    // The first path and these 511 make 512, which fills the table. A 513th path gets no id, while
    // a path already in the table still finds its own.
    for (int i = 1; i < 512; ++i) ASSERT_TRUE(utilities.sourceIcons()->sourceIconID("/app/" + std::to_string(i)));
    EXPECT_FALSE(utilities.sourceIcons()->sourceIconID("/app/one-too-many"));
    EXPECT_EQ(utilities.sourceIcons()->sourceIconID("/usr/share/applications/a.desktop"), first);
}

}  // namespace
}  // namespace orvia::testing
