// The silencing of the output while the computer's audio plays on the phone.
#include <cmath>
#include <limits>

#include "core/orvia_error.hpp"
#include "services/utilities/settling_audio_hardware.hpp"
#include "services/utilities/utility_texts.hpp"
#include "tests/services/utilities_fixture.hpp"

namespace orvia::testing {
namespace {

class PhoneRouteTest : public UtilitiesFixture {
protected:
    // Empty both when there is no record and when the record can't be read. Tests that need it to
    // be gone therefore ask defaults for the key itself.
    std::optional<StoredPhoneRoute> stored() const {
        auto value = defaults->value(StoredPhoneRoute::key);
        if (!value) return std::nullopt;
        return StoredPhoneRoute::fromJSON(*value);
    }
};

TEST_F(PhoneRouteTest, SilencesTheVolumeRecordsItAndPutsItBackAtTheEnd) {
    audio->device(speakers).volume = 0.42f;
    auto& utilities = make();
    utilities.route()->startPhoneAudioRoute();
    EXPECT_EQ(audio->device(speakers).volume, 0.0f);
    ASSERT_TRUE(utilities.route()->phoneRoute());
    // The level passes through a float, so the record holds 0.42f widened to a double, which is
    // not the double 0.42.
    EXPECT_EQ(utilities.route()->phoneRoute()->before, static_cast<double>(0.42f));
    EXPECT_EQ(utilities.route()->phoneRoute()->applied, 0);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->uid, "speakers");
    // Written out as a number, so that a change to what is stored shows here: a record may be read
    // by a later run of the program.
    EXPECT_EQ(defaults->value(StoredPhoneRoute::key)->at("selector"), 1987013741u);

    utilities.stopPhoneUtilities();
    main.runUntilIdle();
    EXPECT_EQ(audio->device(speakers).volume, 0.42f);
    EXPECT_FALSE(utilities.route()->phoneRoute());
    EXPECT_FALSE(defaults->value(StoredPhoneRoute::key));
}

// The system confirms a change before the output takes it: the volume saved
// is the one last set, and a session that ends before the system applied the
// silencing still gets it back.
TEST_F(PhoneRouteTest, TheVolumeSavedIsTheOneLastSetThoughTheSystemAppliesItLater) {
    audio->device(speakers).volume = 0.42f;
    // From here on a write is accepted but the speakers keep reading 0.42 until the pending writes
    // are applied.
    audio->writesApplyLater = true;
    auto& utilities = make();
    perform(request(Action::volume, std::nullopt, 0.8));
    utilities.route()->startPhoneAudioRoute();
    ASSERT_TRUE(utilities.route()->phoneRoute());
    // Reading the device would give 0.42 here, and the volume that the user just asked for would
    // be lost at the end.
    EXPECT_EQ(utilities.route()->phoneRoute()->before, static_cast<double>(0.8f));
    EXPECT_EQ(stored()->before, static_cast<double>(0.8f));

    utilities.stopPhoneUtilities();
    main.runUntilIdle();
    // Only now do the writes land, and the last of them has to be the put-back and not the
    // silencing.
    audio->applyPendingWrites();
    EXPECT_EQ(audio->device(speakers).volume, 0.8f);
}

TEST_F(PhoneRouteTest, AVolumeTheUserSetWhileSilencedWins) {
    audio->device(speakers).volume = 0.42f;
    auto& utilities = make();
    // Changes made outside the program are noticed only while observing, and the start of it needs
    // a turn of the main executor.
    utilities.startObserving();
    main.runUntilIdle();
    utilities.route()->startPhoneAudioRoute();
    audio->userSetVolume(speakers, 0.3f);
    main.advance(0.02);  // the phone stops within the settle time
    // The volume reads 0.3 and not the 0 that the route applied, so it is the user's and the 0.42
    // from before must not replace it.
    utilities.stopPhoneUtilities();
    main.runUntilIdle();
    // Time for anything delayed to run: neither a late silencing nor a late put-back may touch the
    // 0.3.
    main.advance(1);
    EXPECT_EQ(audio->device(speakers).volume, 0.3f);
}

TEST_F(PhoneRouteTest, AVolumeRaisedOnTheComputerIsSilencedAgainOnceSettled) {
    auto& utilities = make();
    utilities.startObserving();
    main.runUntilIdle();
    utilities.route()->startPhoneAudioRoute();
    audio->userSetVolume(speakers, 0.6f);
    // The same change as in the test before, but the session goes on, so after the settle time the
    // output is silenced once more.
    main.advance(0.05);
    EXPECT_EQ(audio->device(speakers).volume, 0.0f);
}

TEST_F(PhoneRouteTest, SwitchingOutputsPutsTheOldOneBackAndSilencesTheNewOne) {
    audio->device(speakers).volume = 0.42f;
    audio->device(headphones).volume = 0.7f;
    auto& utilities = make();
    utilities.startObserving();
    main.runUntilIdle();
    utilities.route()->startPhoneAudioRoute();
    // The old output gets its 0.42 back first, then the new one's 0.7 is recorded and set to 0.
    // There is one record for the current route, so its uid moves to the headphones.
    audio->userSetDefault(AudioScope::output, headphones);
    main.runUntilIdle();
    EXPECT_EQ(audio->device(speakers).volume, 0.42f);
    EXPECT_EQ(audio->device(headphones).volume, 0.0f);
    EXPECT_EQ(utilities.route()->phoneRoute()->device, headphones);
    EXPECT_EQ(stored()->uid, "headphones");
    utilities.stopPhoneUtilities();
    main.runUntilIdle();
    EXPECT_EQ(audio->device(headphones).volume, 0.7f);
}

TEST_F(PhoneRouteTest, AnOutputWithOnlyAMuteIsMutedAndUnmutedOnlyIfStillMuted) {
    // An output without a value has no such control, so the route has to fall back to the mute.
    audio->device(speakers).volume.reset();
    auto& utilities = make();
    utilities.route()->startPhoneAudioRoute();
    EXPECT_EQ(audio->device(speakers).mute, 1u);
    EXPECT_EQ(utilities.route()->phoneRoute()->selector, AudioControl::mute);
    utilities.route()->endPhoneAudioRoute();
    EXPECT_EQ(audio->device(speakers).mute, 0u);

    // Already muted: it stays muted. (Muted by the user once the put-back
    // has settled: within that time the system's reading of the value from
    // before the put-back counts as the put-back still on its way.)
    main.advance(SettlingAudioHardware::settleSeconds);
    audio->device(speakers).mute = 1;
    // Forgets the writes of the first half, so that the check below sees only the second start.
    audio->writes.clear();
    utilities.route()->startPhoneAudioRoute();
    EXPECT_TRUE(audio->writes.empty());
    // The mute was on before this session, so ending it has to leave it on, unlike the first half,
    // where it was off.
    utilities.route()->endPhoneAudioRoute();
    EXPECT_EQ(audio->device(speakers).mute, 1u);
}

TEST_F(PhoneRouteTest, AnOutputAlreadyAtZeroIsNotWrittenAndGetsZeroBack) {
    audio->device(speakers).volume = 0.0f;
    auto& utilities = make();
    utilities.route()->startPhoneAudioRoute();
    // Nothing to silence, so the start writes nothing. The end still writes the recorded level,
    // here 0, which the log shows with six decimals.
    EXPECT_TRUE(audio->writes.empty());
    utilities.route()->endPhoneAudioRoute();
    EXPECT_EQ(audio->writes, std::vector<std::string>{std::to_string(speakers) + ".volume=0.000000"});
}

TEST_F(PhoneRouteTest, AnOutputWithoutControlsRefusesAndLeavesNothingBehind) {
    // With neither a volume nor a mute there is nothing to silence the output with.
    audio->device(speakers).volume.reset();
    audio->device(speakers).mute.reset();
    auto& utilities = make();
    try {
        utilities.route()->startPhoneAudioRoute();
        FAIL();
    } catch (const OrviaError& error) {
        EXPECT_EQ(error.text(), utility_texts::hardwareVolumeOnly);
    }
    // The refusal must not leave a half-started session, which would go on to act on later changes
    // of the output, nor a record that a later launch would act on.
    EXPECT_FALSE(utilities.route()->phoneRouteActive());
    EXPECT_FALSE(defaults->value(StoredPhoneRoute::key));
}

TEST_F(PhoneRouteTest, AFailedWriteUndoesTheStart) {
    audio->device(speakers).volume = 0.42f;
    // The controls exist but refuse to change, so the start fails later than in the test before,
    // when there is already something to undo.
    audio->device(speakers).writesFail = true;
    auto& utilities = make();
    EXPECT_THROW(utilities.route()->startPhoneAudioRoute(), OrviaError);
    EXPECT_FALSE(utilities.route()->phoneRoute());
    EXPECT_FALSE(utilities.route()->phoneRouteActive());
    // The level was never lowered, so a record left here would have a later launch put back
    // something that was not taken.
    EXPECT_FALSE(defaults->value(StoredPhoneRoute::key));
}

TEST_F(PhoneRouteTest, AFailedReapplyIsReportedAndObservationGoesOn) {
    auto& utilities = make();
    utilities.startObserving();
    main.runUntilIdle();
    utilities.route()->startPhoneAudioRoute();
    audio->device(headphones).volume.reset();
    audio->device(headphones).mute.reset();
    // Silencing the new output fails while a change is being handled, where no caller could catch
    // the error. It is reported instead, and the observer must survive it.
    audio->userSetDefault(AudioScope::output, headphones);
    main.runUntilIdle();
    EXPECT_EQ(routeFailures, std::vector<std::string>{utility_texts::hardwareVolumeOnly});
    EXPECT_TRUE(utilities.observing());
}

TEST_F(PhoneRouteTest, DiagnosticRunsRefuseToRoute) {
    // A diagnostic run must leave the user's sound as it is: it refuses before any write.
    auto& utilities = make(false);
    EXPECT_THROW(utilities.route()->startPhoneAudioRoute(), OrviaError);
    EXPECT_TRUE(audio->writes.empty());
}

TEST_F(PhoneRouteTest, ALaunchPutsBackWhatAnEarlierRunLeftSilenced) {
    audio->device(speakers).volume = 0.0f;
    // What a run that ended without its put-back leaves: the device, the control, the level before
    // and the level applied. The speakers still read the applied 0, so they get 0.42.
    defaults->setValue(StoredPhoneRoute::key, StoredPhoneRoute{"speakers", AudioControl::volume, 0.42, 0}.json());
    make().route()->restorePhoneAudioRoute();
    EXPECT_EQ(audio->device(speakers).volume, 0.42f);
    EXPECT_FALSE(defaults->value(StoredPhoneRoute::key));
}

TEST_F(PhoneRouteTest, ARecordOfADeviceNotConnectedWaitsUntilItReturns) {
    defaults->setValue(StoredPhoneRoute::key, StoredPhoneRoute{"usb-speakers", AudioControl::volume, 0.42, 0}.json());
    make(false).route()->restorePhoneAudioRoute();  // a diagnostic run does not touch it
    EXPECT_TRUE(defaults->value(StoredPhoneRoute::key));
    auto& utilities = make();
    // The device can't be written now. Its record moves from the key of the running session to the
    // owed key, so that the level is not forgotten.
    utilities.route()->restorePhoneAudioRoute();
    EXPECT_TRUE(audio->writes.empty());
    // Owed, where a later session's record does not replace it.
    EXPECT_FALSE(defaults->value(StoredPhoneRoute::key));
    ASSERT_TRUE(defaults->value(StoredPhoneRoute::owedKey));
    // A whole session on the speakers writes and removes a record of its own; the debt to the USB
    // output must come through it.
    utilities.route()->startPhoneAudioRoute();
    utilities.stopPhoneUtilities();
    main.runUntilIdle();
    ASSERT_TRUE(defaults->value(StoredPhoneRoute::owedKey));

    // It returns while the program runs, at the level the server kept.
    const auto usb = audio->addOutput("usb-speakers", "USB");
    // Set before the main executor runs, so the put-back finds the silent level that the record
    // says was applied.
    audio->device(usb).volume = 0.0f;
    main.runUntilIdle();
    EXPECT_EQ(audio->device(usb).volume, 0.42f);
    EXPECT_FALSE(defaults->value(StoredPhoneRoute::owedKey));
    // This run never started observing: it listened only for the device's return, and stops once
    // nothing is owed.
    EXPECT_EQ(audio->listenerCount(), 0u);
}

TEST_F(PhoneRouteTest, BalanceAndLevelsAboveFullComeBackExactly) {
    // Levels as the server has them: whole steps of 1/65536.
    for (const auto& channels :
         {std::vector<double>{0.5, 19661 / 65536.0}, std::vector<double>{1.25, 1.25}, std::vector<double>{0.25, 1.5}}) {
        SCOPED_TRACE(channels[0]);
        // The speakers are shared by all rounds of the loop, so each begins by setting its own
        // levels.
        audio->userSetChannels(speakers, channels);
        auto& utilities = make();
        utilities.route()->startPhoneAudioRoute();
        // Each channel is silenced by itself; a single level for the output would lose the
        // balance, such as 0.5 against 0.3.
        EXPECT_EQ(audio->device(speakers).channels, std::vector<double>({0, 0}));
        // Compared exactly, with no tolerance: steps of 1/65536 fit a double without rounding, and
        // 1.25 must not be cut to 1.
        EXPECT_EQ(stored()->channels, channels);
        utilities.stopPhoneUtilities();
        main.runUntilIdle();
        EXPECT_EQ(audio->device(speakers).channels, channels);

        // After a crash, from the stored record.
        utilities.route()->startPhoneAudioRoute();
        // Read before the restore, which removes the record.
        const auto record = defaults->value(StoredPhoneRoute::key).value();
        // The session before was never stopped, so all that this run knows comes from the record.
        make().route()->restorePhoneAudioRoute();  // the next run
        EXPECT_EQ(audio->device(speakers).channels, channels);
        EXPECT_EQ(nlohmann::json(channels), record.at("channels"));
    }
}

TEST_F(PhoneRouteTest, TheStatusShowsAnAmplifiedOutputAsFull) {
    // Both channels are above full, and the status has no more than 1.0 to show. Only the report
    // is capped; the route puts back the real levels, as the test before shows.
    audio->userSetChannels(speakers, {1.3, 1.1});
    make();
    EXPECT_EQ(currentStatus().volume, 1.0);
}

TEST_F(PhoneRouteTest, AnOutputThatGoesAwayWhileSilencedGetsItsLevelBackWhenItReturns) {
    audio->device(headphones).volume = 0.6f;
    // Set before the utilities are made, so that the session begins on the headphones.
    audio->defaultOutput = headphones;
    auto& utilities = make();
    utilities.startObserving();
    main.runUntilIdle();
    utilities.route()->startPhoneAudioRoute();

    // The headset drops: the speakers take over and are silenced; the put-back
    // owed to the headset waits.
    audio->removeDevice(headphones);
    audio->userSetDefault(AudioScope::output, speakers);
    main.runUntilIdle();
    EXPECT_EQ(audio->device(speakers).volume, 0.0f);
    ASSERT_TRUE(defaults->value(StoredPhoneRoute::owedKey));

    // It returns at the level the server remembers (silent) and becomes the
    // output again: it gets the user's level first, which is what is
    // recorded and later put back.
    const auto returned = audio->addOutput("headphones", "Headphones");
    audio->device(returned).volume = 0.0f;
    // Return and switch are both waiting when the executor runs. If the route read the level
    // before the debt was paid, it would record 0 and the 0.6 would be lost.
    audio->userSetDefault(AudioScope::output, returned);
    main.runUntilIdle();
    EXPECT_EQ(audio->device(speakers).volume, 1.0f);
    EXPECT_EQ(audio->device(returned).volume, 0.0f);
    // Proof of the order: 0.6 was written first, then recorded, then silenced again.
    EXPECT_EQ(utilities.route()->phoneRoute()->before, static_cast<double>(0.6f));
    EXPECT_FALSE(defaults->value(StoredPhoneRoute::owedKey));
    utilities.stopPhoneUtilities();
    main.runUntilIdle();
    EXPECT_EQ(audio->device(returned).volume, 0.6f);
}

TEST_F(PhoneRouteTest, AnOutputGoneWhenTheSessionEndsIsPutBackWhenItReturns) {
    audio->device(speakers).volume = 0.42f;
    auto& utilities = make();
    utilities.route()->startPhoneAudioRoute();
    audio->removeDevice(speakers);
    // The session was not observing, so it finds out about the missing speakers only when it tries
    // to put the level back. The 0.42 is then owed.
    utilities.stopPhoneUtilities();
    main.runUntilIdle();
    main.runUntilIdle();
    ASSERT_TRUE(defaults->value(StoredPhoneRoute::owedKey));

    const auto returned = audio->addOutput("speakers", "Speakers");
    audio->device(returned).volume = 0.0f;
    // No session runs any more; the debt alone is enough for the return to be noticed.
    main.runUntilIdle();
    EXPECT_EQ(audio->device(returned).volume, 0.42f);
    EXPECT_FALSE(defaults->value(StoredPhoneRoute::owedKey));
}

struct DamagedRecord {
    // Becomes part of the test's name, for which GoogleTest takes only letters, digits and
    // underscores, and must be unique among the cases.
    const char* name;
    nlohmann::json record;
};

class DamagedPhoneRouteTest : public PhoneRouteTest, public ::testing::WithParamInterface<DamagedRecord> {};

TEST_P(DamagedPhoneRouteTest, IsDroppedWithoutTouchingTheOutput) {
    // Both controls are just as the records claim to have left them, volume 0 and mute 1. A
    // damaged record taken for a good one would therefore lead to a write, and the test would see
    // it.
    audio->device(speakers).volume = 0.0f;
    audio->device(speakers).mute = 1;
    defaults->setValue(StoredPhoneRoute::key, GetParam().record);
    make().route()->restorePhoneAudioRoute();
    EXPECT_TRUE(audio->writes.empty());
    // Dropped and not kept for another try, since it would be no more readable at the next launch.
    EXPECT_FALSE(defaults->value(StoredPhoneRoute::key));
}

const auto volm = StoredPhoneRoute::volumeSelector;
const auto mute = StoredPhoneRoute::muteSelector;

// Each record is damaged in one respect: a field missing or of the wrong type, an unknown
// selector, a level out of range, or channels that are empty, not numbers or given for a mute.
// Levels such as 1.5 are accepted elsewhere, 1e9 is not. A mute has to be a whole number that
// fits: converting 1e300 to an integer is undefined in C++, so the range must be tested first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPhoneRouteTest,
    ::testing::Values(
        DamagedRecord{"missingBefore", {{"uid", "speakers"}, {"selector", volm}, {"applied", 0.0}}},
        DamagedRecord{"textBefore", {{"uid", "speakers"}, {"selector", volm}, {"before", "0.4"}, {"applied", 0.0}}},
        DamagedRecord{"numberUID", {{"uid", 7}, {"selector", volm}, {"before", 0.4}, {"applied", 0.0}}},
        DamagedRecord{"unknownSelector", {{"uid", "speakers"}, {"selector", 12}, {"before", 0.4}, {"applied", 0.0}}},
        DamagedRecord{"volumeBeyondAnyOutput", {{"uid", "speakers"}, {"selector", volm}, {"before", 1e9}, {"applied", 0.0}}},
        DamagedRecord{"textChannel",
                      {{"uid", "speakers"}, {"selector", volm}, {"before", 0.5}, {"applied", 0.0}, {"channels", {0.5, "0.3"}}}},
        DamagedRecord{"noChannels",
                      {{"uid", "speakers"}, {"selector", volm}, {"before", 0.5}, {"applied", 0.0}, {"channels", nlohmann::json::array()}}},
        DamagedRecord{"channelsOfAMute",
                      {{"uid", "speakers"}, {"selector", mute}, {"before", 0.0}, {"applied", 1.0}, {"channels", {0.5}}}},
        DamagedRecord{"negativeVolume", {{"uid", "speakers"}, {"selector", volm}, {"before", -1.0}, {"applied", 0.0}}},
        DamagedRecord{"muteOutOfRange", {{"uid", "speakers"}, {"selector", mute}, {"before", 1e300}, {"applied", 1.0}}},
        DamagedRecord{"muteNegative", {{"uid", "speakers"}, {"selector", mute}, {"before", -3.0}, {"applied", 1.0}}},
        DamagedRecord{"muteFraction", {{"uid", "speakers"}, {"selector", mute}, {"before", 0.5}, {"applied", 1.0}}},
        DamagedRecord{"notAnObject", nlohmann::json::array({1, 2})}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(StoredPhoneRouteTest, NonFiniteValuesAreRefused) {
    nlohmann::json record{{"uid", "speakers"}, {"selector", StoredPhoneRoute::volumeSelector}, {"applied", 0.0}};
    // NaN compares false with everything, so a test that only asks whether a value is too low or
    // too high would let it through. JSON text has no such number, so the record is built in
    // memory.
    record["before"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(StoredPhoneRoute::fromJSON(record));
    record["before"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(StoredPhoneRoute::fromJSON(record));
    // The same record with a plain number is accepted, so the refusals above were due to the value
    // alone. It also shows that channels may be left out.
    record["before"] = 0.42;
    EXPECT_TRUE(StoredPhoneRoute::fromJSON(record));
}

}  // namespace
}  // namespace orvia::testing
