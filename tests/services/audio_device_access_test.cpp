/*
 * Checks the audio_devices helpers against FakeAudioHardware, which holds devices, lets a test
 * make single properties fail and records writes. The tests go from listing devices, through
 * filtering and lookup by uid, to writing volume and mute. The parameterised suite covers putting
 * a saved value back, which must not override a change made in the meantime.
 */
#include "services/utilities/audio_device_access.hpp"

#include <gtest/gtest.h>

#include "core/orvia_error.hpp"
#include "testing/fake_audio_hardware.hpp"

namespace orvia {
namespace {

using testing::FakeAudioHardware;
namespace devices = audio_devices;

TEST(AudioDeviceAccessTest, TheListIsReadOnlyUpTo4096BytesAndGivesAtMost64Devices) {
    FakeAudioHardware audio;
    const auto first = audio.addOutput("first", "First");
    audio.padListTo = 4'096;
    EXPECT_EQ(devices::audioDevices(audio, AudioScope::output), std::vector<AudioObjectID>{first});
    // Four bytes over the limit gives an empty list, not a shortened one.
    audio.padListTo = 4'100;
    EXPECT_TRUE(devices::audioDevices(audio, AudioScope::output).empty());
    // The padding is taken away again so that the failing read is the only cause of the empty
    // result.
    audio.padListTo = 0;
    audio.listFails = true;
    EXPECT_TRUE(devices::audioOutputs(audio).empty());

    FakeAudioHardware many;
    std::vector<AudioObjectID> added;
    // Too many devices are handled differently from too many bytes: of 70 devices the first 64 are
    // kept, in order.
    for (int i = 0; i < 70; ++i) added.push_back(many.addOutput("out" + std::to_string(i), "Out"));
    const auto listed = devices::audioDevices(many, AudioScope::output);
    EXPECT_EQ(listed, std::vector<AudioObjectID>(added.begin(), added.begin() + 64));
}

TEST(AudioDeviceAccessTest, OutputsAreAliveDevicesWithOutputStreamsAndReadableNames) {
    FakeAudioHardware audio;
    const auto speakers = audio.addOutput("speakers", "Speakers");
    const auto dead = audio.addOutput("dead", "Dead");
    const auto nameless = audio.addOutput("nameless", "Nameless");
    const auto microphone = audio.addInput("microphone", "Microphone");
    audio.device(dead).alive = false;
    audio.device(nameless).uidReadable = false;
    audio.defaultOutput = speakers;
    // Three devices drop out, each for its own reason: one is not alive, one has a uid that can't
    // be read and one is an input.
    EXPECT_EQ(devices::audioOutputs(audio), (std::vector<AudioOutput>{AudioOutput("speakers", "Speakers", true)}));
    EXPECT_EQ(devices::audioDevices(audio, AudioScope::input), std::vector<AudioObjectID>{microphone});
    // The lookup stays within the scope it is given, so an input's uid finds nothing among the
    // outputs.
    EXPECT_EQ(devices::deviceWithUID(audio, AudioScope::output, "microphone"), noAudioObject);
    EXPECT_EQ(devices::deviceWithUID(audio, AudioScope::input, "microphone"), microphone);
}

TEST(AudioDeviceAccessTest, WritesRefuseAControlThatCannotBeSetBeforeWriting) {
    FakeAudioHardware audio;
    const auto speakers = audio.addOutput("speakers", "Speakers");
    audio.device(speakers).volumeSettable = false;
    try {
        devices::setVolume(audio, speakers, 0.5f);
        // FAIL() returns from the test, so a call that doesn't throw never reaches the checks
        // below.
        FAIL();
    } catch (const OrviaError& error) {
        EXPECT_EQ(error.text(), devices::notSettableText);
    }
    EXPECT_TRUE(audio.writes.empty());
    // The volume still can't be set here, yet the mute write gets as far as failing: settability
    // is judged for each control by itself.
    audio.device(speakers).writesFail = true;
    try {
        devices::setMute(audio, speakers, 1);
        FAIL();
    } catch (const OrviaError& error) {
        EXPECT_EQ(error.text(), devices::writeFailedText);
    }
    EXPECT_THROW(devices::setMute(audio, noAudioObject, 1), OrviaError);
}

struct RestoreCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    AudioControl control;
    float current;  // volume, or mute
    // The value written earlier. Restoring goes ahead only while the device still holds it.
    double applied;
    bool writes;
};

class RestoreAudioPropertyTest : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreAudioPropertyTest, PutsBackOnlyWhatStillHoldsTheAppliedValue) {
    const auto& c = GetParam();
    FakeAudioHardware audio;
    const auto speakers = audio.addOutput("speakers", "Speakers");
    if (c.control == AudioControl::volume) {
        audio.device(speakers).volume = c.current;
    } else {
        audio.device(speakers).mute = static_cast<std::uint32_t>(c.current);
    }
    // 0.42 and 0 are the values to put back. The check below asks whether a write took place, not
    // what was written.
    devices::restoreAudioProperty(audio, speakers, c.control, c.control == AudioControl::volume ? 0.42 : 0, c.applied);
    EXPECT_EQ(!audio.writes.empty(), c.writes);
}

// Volumes are compared with a tolerance: 0.00009 away from the applied 0 still counts as
// unchanged, 0.0001 away does not. The float 0.0001f lies slightly below the double 0.0001, so a
// strict comparison in double against 0.0001 would turn that row round.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreAudioPropertyTest,
    ::testing::Values(RestoreCase{"volumeStillZero", AudioControl::volume, 0.0f, 0, true},
                      RestoreCase{"volumeJustAboveZero", AudioControl::volume, 0.00009f, 0, true},
                      RestoreCase{"volumeAtTheTolerance", AudioControl::volume, 0.0001f, 0, false},
                      RestoreCase{"volumeTheUserRaised", AudioControl::volume, 0.3f, 0, false},
                      RestoreCase{"stillMuted", AudioControl::mute, 1, 1, true},
                      RestoreCase{"unmutedByTheUser", AudioControl::mute, 0, 1, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AudioDeviceAccessTest, ContinuityCaptureIsTheThreePhoneMicrophoneTransports) {
    FakeAudioHardware audio;
    const auto wired = audio.addInput("a", "A", fourCharCode("ccwd"));
    const auto wireless = audio.addInput("b", "B", fourCharCode("ccwl"));
    // The code needs exactly four characters, hence the trailing space.
    const auto usb = audio.addInput("c", "C", fourCharCode("usb "));
    const auto unknown = audio.addInput("d", "D");
    EXPECT_TRUE(devices::isContinuityCapture(audio, wired));
    EXPECT_TRUE(devices::isContinuityCapture(audio, wireless));
    EXPECT_FALSE(devices::isContinuityCapture(audio, usb));
    EXPECT_FALSE(devices::isContinuityCapture(audio, unknown));
}

}  // namespace
}  // namespace orvia
