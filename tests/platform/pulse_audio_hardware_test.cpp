/*
 * Drives the audio device layer against a private server and cross-checks it with pactl, which
 * acts as another client: one side makes a change, the other has to see it. The fixture starts the
 * server, connects to it and builds the hardware object on the connection, in that order, and
 * tests look devices up by their server name. Changes travel between clients in their own time, so
 * many checks wait for a state instead of reading it once. The tests at the end need no server;
 * they watch how a connection opens, fails and logs.
 */
#include "platform/pulse/pulse_audio_hardware.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "base/uuid.hpp"
#include "testing/child_process.hpp"
#include "testing/private_audio_server.hpp"

namespace orvia {
namespace {

using testing::PrivateAudioServer;
using testing::waitUntil;

class PulseAudioHardwareTest : public ::testing::TestWithParam<testing::AudioServerKind> {
protected:
    void SetUp() override {
        ORVIA_REQUIRE_AUDIO_SERVER(GetParam());
        server_ = PrivateAudioServer::start(GetParam());
        connection_ = PulseConnection::connect(server_->server(), "Orvia tests");
        hardware_ = std::make_unique<PulseAudioHardware>(connection_);
    }

    // Gives noAudioObject both when the list cannot be read and when no device has this name.
    AudioObjectID deviceNamed(const std::string& uid) {
        const auto devices = hardware_->devices();
        if (!devices) return noAudioObject;
        for (const auto& device : *devices) {
            if (device.uid == uid) return device.id;
        }
        return noAudioObject;
    }

    std::unique_ptr<PrivateAudioServer> server_;
    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseAudioHardware> hardware_;
};

TEST_P(PulseAudioHardwareTest, ListsSinksAsOutputsAndSourcesButNotMonitorsAsInputs) {
    // A third sink that carries the hidden mark and must stay out of the list. Every sink also
    // brings a monitor source, so the count of three below shows that neither hidden sinks nor
    // monitors get in.
    server_->pactl({"load-module", "module-null-sink", "sink_name=feed", "sink_properties=orvia.hidden=1"});
    const auto listed = hardware_->devices();
    ASSERT_TRUE(listed);
    const auto& devices = *listed;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].uid, "speakers");
    EXPECT_EQ(devices[0].name, "Speakers");
    EXPECT_TRUE(devices[0].alive && devices[0].canBeDefaultOutput && devices[0].hasOutputStreams);
    EXPECT_FALSE(devices[0].canBeDefaultInput || devices[0].hasInputStreams);
    EXPECT_EQ(devices[1].uid, "headphones");
    EXPECT_EQ(devices[2].uid, "microphone");
    EXPECT_TRUE(devices[2].canBeDefaultInput && devices[2].hasInputStreams);
    EXPECT_FALSE(devices[2].canBeDefaultOutput || devices[2].hasOutputStreams);

    EXPECT_EQ(hardware_->defaultDevice(AudioScope::output), deviceNamed("speakers"));
    EXPECT_EQ(hardware_->defaultDevice(AudioScope::input), deviceNamed("microphone"));
    EXPECT_EQ(hardware_->uid(deviceNamed("headphones")), "headphones");
    EXPECT_EQ(hardware_->name(deviceNamed("headphones")), "Headphones");
    // Inputs have no output controls.
    EXPECT_FALSE(hardware_->hasControl(deviceNamed("microphone"), AudioControl::volume));
    // A device without the control gives an empty reading, not a volume of zero.
    EXPECT_FALSE(hardware_->volume(deviceNamed("microphone")));
}

TEST_P(PulseAudioHardwareTest, VolumeWrittenBackFromAReadingRestoresTheSameVolume) {
    const auto speakers = deviceNamed("speakers");
    ASSERT_TRUE(hardware_->hasControl(speakers, AudioControl::volume));
    EXPECT_EQ(hardware_->isControlSettable(speakers, AudioControl::volume), true);
    ASSERT_TRUE(hardware_->setVolume(speakers, 0.42f));
    const auto before = hardware_->volume(speakers).value();
    // The server keeps volumes as whole steps, 65536 of them for 100%, so 0.42 becomes 27525 steps
    // and reads back as 0.419998.
    EXPECT_NEAR(before, 0.42, 0.0001);
    // The text pactl prints is kept, to be compared as a whole once the volume has been put back.
    const auto raw = server_->awaitSinkVolumes("speakers", {"42%"});
    ASSERT_TRUE(raw);

    // Going through zero makes sure that the old volume can come only from the reading.
    ASSERT_TRUE(hardware_->setVolume(speakers, 0));
    EXPECT_EQ(hardware_->volume(speakers), 0.0f);
    ASSERT_TRUE(hardware_->setVolume(speakers, before));
    // Equal to the last bit: the reading has to lead back to the very same step, or volumes would
    // creep with every save and restore.
    EXPECT_EQ(hardware_->volume(speakers), before);
    EXPECT_TRUE(waitUntil([&] { return server_->pactl({"get-sink-volume", "speakers"}) == *raw; }, 10));

    // Above the normal volume reads as it is.
    server_->setSinkVolumes("speakers", {"150%"});
    // Exact, as 150% is 98304 steps and 98304 / 65536 has no rounding.
    EXPECT_EQ(hardware_->volume(speakers), 1.5f);

    ASSERT_TRUE(hardware_->setMute(speakers, 1));
    EXPECT_EQ(hardware_->mute(speakers), 1u);
    EXPECT_TRUE(waitUntil([&] { return server_->pactl({"get-sink-mute", "speakers"}) == "Mute: yes\n"; }, 10));
}

TEST_P(PulseAudioHardwareTest, ChannelsMoveTogetherAndAReadingOfThemPutsBackExactly) {
    const auto speakers = deviceNamed("speakers");
    const auto raw = server_->setSinkVolumes("speakers", {"50%", "30%"});
    // The reading is that of the louder channel, not the average of 40%.
    EXPECT_EQ(hardware_->volume(speakers), 0.5f);
    const auto channels = hardware_->channelVolumes(speakers).value();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_NEAR(channels[1], 0.3, 0.0001);

    // The level scales both, keeping the balance.
    ASSERT_TRUE(hardware_->setVolume(speakers, 0.25f));
    // Halving the level from 50% to 25% halves the other channel too, from 30% to 15%.
    EXPECT_TRUE(server_->awaitSinkVolumes("speakers", {"25%", "15%"})) << server_->pactl({"get-sink-volume", "speakers"});

    // At zero both channels are equal and their ratio is gone, so only the channel readings taken
    // earlier can bring the balance back.
    ASSERT_TRUE(hardware_->setVolume(speakers, 0));
    EXPECT_EQ(hardware_->volume(speakers), 0.0f);
    ASSERT_TRUE(hardware_->setChannelVolumes(speakers, channels));
    EXPECT_TRUE(waitUntil([&] { return server_->pactl({"get-sink-volume", "speakers"}) == raw; }, 10));
    // One value for two channels is refused, and so is a value that is not a number, even next to
    // a good one.
    EXPECT_FALSE(hardware_->setChannelVolumes(speakers, {0.5}));
    EXPECT_FALSE(hardware_->setChannelVolumes(speakers, {0.5, std::nan("")}));
    // Refused calls must not have written anything, not even the valid first channel.
    EXPECT_EQ(server_->pactl({"get-sink-volume", "speakers"}), raw);
}

TEST_P(PulseAudioHardwareTest, DefaultDevicesAreSetOnTheServer) {
    const auto headphones = deviceNamed("headphones");
    EXPECT_TRUE(hardware_->canSetDefaultDevice(AudioScope::output));
    ASSERT_TRUE(hardware_->setDefaultDevice(AudioScope::output, headphones));
    // PipeWire applies it a moment after it confirmed it; the wait is woken
    // by the server's change.
    EXPECT_TRUE(hardware_->waitForDefaultDevice(AudioScope::output, headphones, 5));
    EXPECT_EQ(hardware_->defaultDevice(AudioScope::output), headphones);
    // A device that is not the default is waited for no longer than asked.
    EXPECT_FALSE(hardware_->waitForDefaultDevice(AudioScope::output, deviceNamed("speakers"), 0.05));
    // The server is asked as well, so that the answer does not rest on the hardware object alone.
    // The name is searched for because pactl ends its output with a newline.
    EXPECT_NE(server_->pactl({"get-default-sink"}).find("headphones"), std::string::npos);
    // An input is no output, and a device that is gone is no device.
    EXPECT_FALSE(hardware_->setDefaultDevice(AudioScope::output, deviceNamed("microphone")));
    // An ID made for a sink index that the server does not have.
    EXPECT_FALSE(hardware_->setDefaultDevice(AudioScope::output, PulseAudioHardware::sinkID(999)));
}

TEST_P(PulseAudioHardwareTest, ListenersHearChangesMadeByOtherClientsUntilRemoved) {
    const auto speakers = deviceNamed("speakers");
    // Atomic, because the listeners count on another thread than the one that waits here.
    std::atomic<int> volumes = 0, mutes = 0, outputs = 0, lists = 0;
    // Only this listener's handle is kept, as it is the one removed later.
    const auto volume = hardware_->addListener(speakers, AudioProperty::volume, [&] { ++volumes; });
    ASSERT_TRUE(hardware_->addListener(speakers, AudioProperty::mute, [&] { ++mutes; }));
    ASSERT_TRUE(hardware_->addListener(audioSystemObject, AudioProperty::defaultOutput, [&] { ++outputs; }));
    ASSERT_TRUE(hardware_->addListener(audioSystemObject, AudioProperty::devices, [&] { ++lists; }));
    ASSERT_TRUE(volume);
    // A property on the wrong object is refused.
    EXPECT_FALSE(hardware_->addListener(audioSystemObject, AudioProperty::volume, [] {}));

    server_->pactl({"set-sink-volume", "speakers", "30%"});
    EXPECT_TRUE(waitUntil([&] { return volumes > 0; }, 10));
    // A change of volume must not be reported as one of mute.
    EXPECT_EQ(mutes, 0);
    server_->pactl({"set-sink-mute", "speakers", "1"});
    EXPECT_TRUE(waitUntil([&] { return mutes > 0; }, 10));
    server_->pactl({"set-default-sink", "headphones"});
    EXPECT_TRUE(waitUntil([&] { return outputs > 0; }, 10));
    server_->pactl({"load-module", "module-null-sink", "sink_name=extra"});
    EXPECT_TRUE(waitUntil([&] { return lists > 0; }, 10));

    hardware_->removeListener(*volume);
    // Read right after the removal: from here on the count has to stand still.
    const int heard = volumes;
    server_->pactl({"set-sink-volume", "speakers", "40%"});
    // The mute change comes after the volume change and its listener is still there. Once it has
    // been heard, the news of the volume has had its turn, so no fixed pause is needed to show
    // that the removed listener stayed silent.
    server_->pactl({"set-sink-mute", "speakers", "0"});
    EXPECT_TRUE(waitUntil([&] { return mutes > 1; }, 10));
    EXPECT_EQ(volumes, heard);
}

TEST_P(PulseAudioHardwareTest, AServerThatRestartedIsReconnectedAndListenersHearOfIt) {
    std::atomic<int> lists = 0;
    ASSERT_TRUE(hardware_->addListener(audioSystemObject, AudioProperty::devices, [&] { ++lists; }));
    server_->restart();
    // The first call after the loss reconnects.
    EXPECT_TRUE(waitUntil([&] { return hardware_->devices().has_value(); }, 10));
    EXPECT_TRUE(waitUntil([&] { return lists > 0; }, 10));
    // Counted after the reconnection, so that the next rise can come only from a change on the new
    // server. It shows that listening was taken up again, not just the connection.
    const int heard = lists;
    server_->pactl({"load-module", "module-null-sink", "sink_name=extra"});
    EXPECT_TRUE(waitUntil([&] { return lists > heard; }, 10));
    EXPECT_NE(deviceNamed("extra"), noAudioObject);
}

ORVIA_ON_EACH_AUDIO_SERVER(PulseAudioHardwareTest);

// The program opens its connection on its main thread at start: a server
// that takes the connection and never answers (a frozen one) does not hold it
// there. Were it waited for, the hour's limit would stop the test first.
TEST(PulseConnectionTest, OpeningDoesNotWaitForAServerThatDoesNotAnswer) {
    const auto folder = std::filesystem::temp_directory_path() / ("orvia-frozen-" + Uuid::random().string());
    std::filesystem::create_directories(folder);
    const auto path = (folder / "native").string();
    // Nothing ever accepts on this socket. The system completes a client's connect as long as the
    // backlog has room, so the client is connected and then waits for an answer that does not
    // come.
    const UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listening.get(), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the terminating zero is copied along with the path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening.get(), 4), 0);

    auto connection = PulseConnection::open("unix:" + path, "Orvia tests", 3600);
    EXPECT_TRUE(connection);
    // Letting go of a connection that is still being opened must not wait for the server either.
    connection.reset();
    std::filesystem::remove_all(folder);
}

TEST(PulseConnectionTest, ConnectingToAServerThatIsNotThereFailsWithTheLibrarysWords) {
    try {
        PulseConnection::connect("unix:/nonexistent/orvia/native", "Orvia tests", 2);
        FAIL() << "connected";
    } catch (const PulseError& error) {
        // Only the opening words are compared; the library's reason follows them and can vary.
        EXPECT_NE(std::string(error.what()).find("Could not connect to the audio server: "), std::string::npos);
    }
}

TEST(PulseConnectionTest, AServerThatStaysAwayIsLoggedOnceHoweverOftenItIsTried) {
    std::vector<std::string> lines;
    // The sink refers to the local `lines`, so the previous one has to be back in place before
    // this test ends.
    const auto previousSink = setLogSink([&](const LogRecord& record) { lines.emplace_back(record.message); });
    const auto connection = PulseConnection::open("unix:/nonexistent/orvia/native", "Orvia tests", 2);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // ensureConnected is called with the connection locked. The lock is released after each
        // attempt.
        PulseConnection::Lock lock(*connection);
        EXPECT_FALSE(connection->ensureConnected());
    }
    // Restored ahead of the assertions, since ASSERT_EQ returns from the test when it fails and
    // would leave a sink that writes to a vector that is gone.
    setLogSink(previousSink);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("audio server"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orvia
