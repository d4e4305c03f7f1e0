// The virtual microphone's device over a fake audio server: the handshake,
// switching on and off, the default input taken and given back.
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "core/orvia_error.hpp"
#include "plugin/driver_interface.h"
#include "services/microphone/core_audio_microphone_device.hpp"
#include "testing/fake_user_defaults.hpp"

namespace orvia {
namespace {

// The ids only have to differ from each other and from 0, which device() reports after a failed
// activation.
constexpr AudioObjectID virtualID = 40;
constexpr AudioObjectID builtInID = 7;
constexpr AudioObjectID headsetID = 9;

// Answers from plain fields, so a test sets up a situation by changing them and reads the outcome
// from defaultDevice and the two lists of writes. The flags make single steps fail, which lets a
// test stop activation at a chosen point.
class FakeAudioSystem final : public MicrophoneAudioSystem {
public:
    std::map<std::string, AudioObjectID> devices{{"dev.lantrevo.orvia.microphone.input", virtualID},
                                                 {"builtin", builtInID},
                                                 {"headset", headsetID}};
    // Devices that still resolve by uid but report that they are not alive. Erasing an entry from
    // devices is the other case, where the uid is no longer found at all.
    std::set<AudioObjectID> dead;
    // Given for a read of any selector on the virtual device; nullopt means that the read failed.
    std::optional<std::vector<std::uint8_t>> switchAnswer = handshake();
    AudioObjectID defaultDevice = builtInID;
    bool refuseDefault = false;
    // Reports success without changing the default, unlike refuseDefault, which reports the
    // failure.
    bool ignoreDefault = false;
    bool refuseWrites = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> switchWrites;  // device, value
    // Sizes in bytes, one for each accepted write that is not a switch.
    std::vector<std::size_t> pcmWrites;

    // Puts the number into four bytes in the machine's own byte order. Another value gives an
    // answer of the right size with the wrong content.
    static std::vector<std::uint8_t> handshake(std::uint32_t value = kOrviaMicrophoneHandshake) {
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    }

    std::optional<AudioObjectID> deviceForUID(const std::string& uid) override {
        const auto found = devices.find(uid);
        if (found == devices.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::vector<std::uint8_t>> readCustomProperty(AudioObjectID device, std::uint32_t) override {
        if (device != virtualID) return std::nullopt;
        return switchAnswer;
    }
    bool writeCustomProperty(AudioObjectID device, std::uint32_t selector, const void* bytes,
                             std::size_t size) override {
        // A refused write is not recorded, so the last entry of switchWrites is the last switch
        // that took effect.
        if (refuseWrites || device != virtualID) return false;
        if (selector == kOrviaMicrophonePropertySwitch) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes, 4);
            switchWrites.emplace_back(device, value);
        } else {
            pcmWrites.push_back(size);
        }
        return true;
    }
    AudioObjectID defaultInput() override { return defaultDevice; }
    bool setDefaultInput(AudioObjectID device) override {
        if (refuseDefault) return false;
        if (!ignoreDefault) defaultDevice = device;
        return true;
    }
    std::optional<std::string> deviceUID(AudioObjectID device) override {
        // Searches the map backwards, from id to uid. An erased device has no uid any more.
        for (const auto& [uid, id] : devices) {
            if (id == device) return uid;
        }
        return std::nullopt;
    }
    // Looks only at dead, so an id that was erased from devices still counts as alive.
    std::optional<bool> isAlive(AudioObjectID device) override { return dead.count(device) == 0; }
};

struct DeviceTest : ::testing::Test {
    // Declared before device, which is constructed from it.
    std::shared_ptr<FakeAudioSystem> system = std::make_shared<FakeAudioSystem>();
    CoreAudioMicrophoneDevice device{system};

    // Returns the message of a failed activation, or an empty string when activation succeeds.
    // Exceptions of other types pass through and fail the test.
    std::string activationError() {
        try {
            device.activate();
        } catch (const OrviaError& error) {
            return error.text();
        }
        return "";
    }
};

TEST_F(DeviceTest, AvailableOnlyWithTheHandshake) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> answer;
        bool available;
    };
    const Case cases[] = {
        {"handshake", FakeAudioSystem::handshake(), true},
        {"another number", FakeAudioSystem::handshake(1), false},
        {"eight bytes", std::vector<std::uint8_t>(8, 0), false},
        {"no answer", std::nullopt, false},
    };
    // One device object is asked again after each change of the answer, so availability can't be
    // remembered from an earlier call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system->switchAnswer = c.answer;
        EXPECT_EQ(device.isAvailable(), c.available);
    }
    // The right answer is put back first, which leaves the missing device as the only reason for
    // being unavailable.
    system->switchAnswer = FakeAudioSystem::handshake();
    system->devices.erase("dev.lantrevo.orvia.microphone.input");
    EXPECT_FALSE(device.isAvailable());
}

TEST_F(DeviceTest, ActivationSwitchesOnAndTakesTheDefaultInput) {
    device.activate();
    EXPECT_EQ(device.device(), virtualID);
    EXPECT_EQ(system->defaultDevice, virtualID);
    EXPECT_EQ(device.previousUID(), "builtin");
    EXPECT_EQ(system->switchWrites, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{virtualID, 1}}));
    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    // The count is in frames, not samples: 2 frames of 2 channels at 4 bytes each make the 16
    // bytes expected below.
    device.write(samples, 2);
    EXPECT_EQ(system->pcmWrites, std::vector<std::size_t>{16});

    // Passing true gives the former default input back as well as switching off; false only
    // switches off.
    device.deactivate(true);
    EXPECT_EQ(system->switchWrites.back(), (std::pair<std::uint32_t, std::uint32_t>{virtualID, 0}));
    EXPECT_EQ(system->defaultDevice, builtInID);
    EXPECT_THROW(device.write(samples, 2), OrviaError);  // switched off: nowhere to write
}

TEST_F(DeviceTest, ActivationFailures) {
    // Without a handshake activation ends before any switch is written, with a message of its own.
    system->switchAnswer = std::nullopt;
    EXPECT_EQ(activationError(), "Restart your Mac to finish microphone setup.");
    system->switchAnswer = FakeAudioSystem::handshake();

    // The switch itself can't be written, so there is nothing to undo.
    system->refuseWrites = true;
    EXPECT_EQ(activationError(), "The Mac microphone connection failed.");
    EXPECT_EQ(device.device(), 0u);
    system->refuseWrites = false;

    // Here the switch is already on when taking the default fails. Activation has to switch it off
    // again, which the last recorded value of 0 shows.
    system->refuseDefault = true;
    EXPECT_EQ(activationError(), "The Mac microphone connection failed.");
    EXPECT_EQ(device.device(), 0u);
    EXPECT_EQ(system->switchWrites.back().second, 0u);
    system->refuseDefault = false;

    // The system claims success but the default stays where it was. Only reading the default back
    // after setting it reveals this, and the switch must again be undone.
    system->ignoreDefault = true;
    EXPECT_EQ(activationError(), "macOS couldn\u2019t select the iPhone microphone.");
    EXPECT_EQ(device.device(), 0u);
    EXPECT_EQ(system->switchWrites.back().second, 0u);
    EXPECT_EQ(system->defaultDevice, builtInID);
}

TEST_F(DeviceTest, AnAlreadySelectedDeviceKeepsTheRememberedInput) {
    device.activate();
    device.deactivate(false);
    EXPECT_EQ(system->defaultDevice, virtualID);
    // The virtual input is already the default at this point. Remembering it as the previous input
    // would lose "builtin", and the next deactivation would have nothing useful to return to.
    device.activate();
    EXPECT_EQ(device.previousUID(), "builtin");
    device.deactivate(true);
    EXPECT_EQ(system->defaultDevice, builtInID);
}

TEST_F(DeviceTest, RestoringLeavesAnotherChoiceOrAMissingDeviceAlone) {
    device.activate();
    system->defaultDevice = headsetID;  // the user picked another input meanwhile
    device.deactivate(true);
    EXPECT_EQ(system->defaultDevice, headsetID);

    // Activation has to find the built-in input selected in order to take over from it again.
    system->defaultDevice = builtInID;
    device.activate();
    system->dead.insert(builtInID);  // unplugged
    device.deactivate(true);
    EXPECT_EQ(system->defaultDevice, virtualID);

    system->dead.clear();
    // The default is still the virtual input, so this activation keeps "builtin" from the earlier
    // one. Erasing it next tests a uid that no longer resolves, where the step before tested a
    // device that resolves but is dead.
    device.activate();
    system->devices.erase("builtin");
    device.deactivate(true);
    EXPECT_EQ(system->defaultDevice, virtualID);
    EXPECT_EQ(device.previousUID(), "builtin");  // kept
}

// The replaced input kept in the user defaults, for a run that is killed
// while the device is on.
struct StoredInputTest : DeviceTest {
    std::shared_ptr<testing::FakeUserDefaults> defaults = std::make_shared<testing::FakeUserDefaults>();
    // Shares the audio system with the inherited device but also has the defaults, so it is the
    // one that leaves a record.
    CoreAudioMicrophoneDevice stored{system, defaults};
    // Gives nullopt when nothing is stored.
    std::optional<nlohmann::json> record() const { return defaults->value(CoreAudioMicrophoneDevice::replacedInputKey); }
};

TEST_F(StoredInputTest, KeptFromActivationUntilGivenBack) {
    stored.activate();
    EXPECT_EQ(record(), "builtin");
    stored.deactivate(false);  // another input chosen on the phone, or a failed write
    EXPECT_EQ(record(), "builtin");
    stored.activate();
    stored.deactivate(true);
    // The record goes once the input has been given back, so a later start has nothing to restore.
    EXPECT_FALSE(record());
    EXPECT_EQ(system->defaultDevice, builtInID);
}

TEST_F(StoredInputTest, TheNextStartGivesItBackWhileTheVirtualInputIsStillTheDefault) {
    struct Case {
        const char* name;
        AudioObjectID defaultAtStart;
        bool builtInThere;
        AudioObjectID defaultAfter;
        bool recordKept;
    };
    // An input chosen since makes the record out of date, so it is dropped and the choice stands.
    // When the replaced input is merely not connected, the record is kept for a later start.
    const Case cases[] = {
        {"killed while on", virtualID, true, builtInID, false},
        {"another input chosen since", headsetID, true, headsetID, false},
        {"replaced input not connected", virtualID, false, virtualID, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lines undo the round before. If the virtual input were still the default,
        // activation would not take the built-in one as the input it replaces.
        system->defaultDevice = builtInID;
        system->devices["builtin"] = builtInID;
        stored.activate();  // and the run is killed
        system->defaultDevice = c.defaultAtStart;
        if (!c.builtInThere) system->devices.erase("builtin");
        // Plays the next run: it has activated nothing itself and knows the replaced input only
        // through the defaults it shares with stored.
        CoreAudioMicrophoneDevice next{system, defaults};
        next.restoreReplacedInput();
        EXPECT_EQ(system->defaultDevice, c.defaultAfter);
        EXPECT_EQ(record().has_value(), c.recordKept);
        // The last case leaves its record behind, and the check after the loop needs the defaults
        // without one.
        defaults->removeValue(CoreAudioMicrophoneDevice::replacedInputKey);
    }
    // Nothing stored: nothing happens.
    system->defaultDevice = virtualID;
    CoreAudioMicrophoneDevice(system, defaults).restoreReplacedInput();
    EXPECT_EQ(system->defaultDevice, virtualID);
}

}  // namespace
}  // namespace orvia
