// The host microphone's admission, gate, stall test and failure report, with
// a device that the test can hold up.
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"
#include "services/microphone/host_microphone_service.hpp"

namespace orvia {
namespace {

class FakeDevice final : public MicrophoneDevice {
public:
    bool isAvailable() override { return available; }
    void activate() override {
        if (activateError) throw OrviaError::invalid(*activateError);
        calls.push_back("activate");
    }
    void write(const float*, std::size_t frames) override {
        std::unique_lock lock(mutex);
        held.wait(lock, [&] { return !holding; });
        if (failWrites) throw OrviaError::invalid("The Mac microphone connection failed.");
        writtenFrames.push_back(frames);
    }
    void deactivate(bool restore) override { calls.push_back(restore ? "deactivate(restore)" : "deactivate"); }
    void restoreReplacedInput() override {
        std::unique_lock lock(mutex);
        held.wait(lock, [&] { return !holding; });
        calls.push_back("restoreReplacedInput");
    }

    void hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        held.notify_all();
    }

    bool available = true;
    bool failWrites = false;
    std::optional<std::string> activateError;
    std::vector<std::string> calls;
    std::vector<std::size_t> writtenFrames;
    std::mutex mutex;
    std::condition_variable held;
    bool holding = false;
};

const Uuid stream = Uuid::random();

AudioPacket packet(std::uint64_t sequence, std::size_t bytes = 7'680, Uuid of = stream) {
    return AudioPacket(of, sequence, Bytes(bytes, 0));
}

struct MicrophoneTest : ::testing::Test {
    VirtualClocks clocks;
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    HostMicrophoneService microphone{device, clocks};
    std::mutex ackMutex;
    std::vector<std::uint64_t> acks;

    // Hands a packet over without waiting for it.
    void receiveAtOnce(AudioPacket p) {
        const std::uint64_t sequence = p.sequence;
        microphone.receive(std::move(p), [this, sequence] {
            std::lock_guard lock(ackMutex);
            acks.push_back(sequence);
        });
    }
    // Waits until the queue has run what it was given.
    void drain() {
        std::promise<void> done;
        microphone.queue().post([&] { done.set_value(); });
        done.get_future().wait();
    }
    // Hands a packet over and waits until the queue has handled it.
    void receive(AudioPacket p) {
        receiveAtOnce(std::move(p));
        drain();
    }
    std::vector<std::uint64_t> acknowledged() {
        drain();
        std::lock_guard lock(ackMutex);
        return acks;
    }
};

TEST_F(MicrophoneTest, StartNeedsAnAvailableDevice) {
    device->available = false;
    try {
        microphone.start(stream);
        FAIL();
    } catch (const OrviaError& error) {
        EXPECT_EQ(error.text(), "Set up iPhone Microphone in Orvia on your Mac first.");
    }
    device->available = true;
    device->activateError = "Restart your Mac to finish microphone setup.";
    EXPECT_THROW(microphone.start(stream), OrviaError);
    receive(packet(1));
    EXPECT_TRUE(acknowledged().empty());  // the gate stayed closed
}

TEST_F(MicrophoneTest, OnlyTheStreamsNewerPacketsAreWritten) {
    microphone.start(stream);
    receive(packet(0));                      // sequence 0 is never newer
    receive(packet(1));
    receive(packet(3));
    receive(packet(2));                      // older than 3
    receive(packet(4, 7'680, Uuid::random()));  // another stream
    receive(packet(5, 12));                  // not whole frames: dropped, gate unchanged
    receive(packet(5, 8));
    EXPECT_EQ(acknowledged(), (std::vector<std::uint64_t>{1, 3, 5}));
    EXPECT_EQ(device->writtenFrames, (std::vector<std::size_t>{960, 960, 1}));
    microphone.stop(true);
    receive(packet(6));
    EXPECT_EQ(acknowledged().size(), 3u);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"activate", "deactivate(restore)"}));
}

TEST_F(MicrophoneTest, AFifthPacketInHandIsDropped) {
    microphone.start(stream);
    device->hold();
    for (std::uint64_t sequence = 1; sequence <= 5; ++sequence) receiveAtOnce(packet(sequence));
    device->letGo();
    EXPECT_EQ(acknowledged(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    receive(packet(6));  // the slots came back
    EXPECT_EQ(acknowledged().back(), 6u);
}

// A stop asked while the queue is busy (here a write that does not end)
// returns at once, runs after it, and the stall is no longer reported.
TEST_F(MicrophoneTest, AQueuedStopReturnsAtOnceAndRunsBehindTheQueuesWork) {
    microphone.start(stream);
    clocks.advance(2);
    device->hold();
    receiveAtOnce(packet(1));
    microphone.stopLater(true);
    EXPECT_TRUE(microphone.isStalled());  // answered while the queue is busy
    EXPECT_EQ(device->calls, (std::vector<std::string>{"activate"}));
    device->letGo();
    drain();
    EXPECT_EQ(acknowledged(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(device->calls, (std::vector<std::string>{"activate", "deactivate(restore)"}));
    EXPECT_FALSE(microphone.isStalled());
}

TEST_F(MicrophoneTest, StallIsMoreThanOneAndAHalfSecondsWithoutAWrite) {
    EXPECT_FALSE(microphone.isStalled());
    microphone.start(stream);
    clocks.advance(1.5);
    EXPECT_FALSE(microphone.isStalled());
    receive(packet(1));
    acknowledged();
    clocks.advance(1.5);
    EXPECT_FALSE(microphone.isStalled());
    clocks.advance(0.01);
    EXPECT_TRUE(microphone.isStalled());
    microphone.stop(false);
    EXPECT_FALSE(microphone.isStalled());
}

TEST_F(MicrophoneTest, AFailedWriteEndsTheStreamOnce) {
    std::vector<std::pair<Uuid, std::string>> failures;
    microphone.setOnFailure([&](const Uuid& failed, const std::string& text) { failures.emplace_back(failed, text); });
    microphone.start(stream);
    device->failWrites = true;
    receive(packet(1));
    receive(packet(2));
    EXPECT_TRUE(acknowledged().empty());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, stream);
    EXPECT_EQ(failures[0].second, "iPhone microphone stopped. Choose iPhone in Input to reconnect.");
    EXPECT_EQ(device->calls, (std::vector<std::string>{"activate", "deactivate"}));
}

// The host sets these up at start on its main executor: they return while
// the device is still busy, and a start queued later runs after both.
TEST_F(MicrophoneTest, StartUpCallsReturnAtOnceAndRunBeforeALaterStart) {
    std::vector<Uuid> failed;
    device->hold();
    microphone.restoreReplacedInput();
    microphone.setOnFailure([&](const Uuid& stream, const std::string&) { failed.push_back(stream); });
    microphone.queue().post([&] { microphone.start(stream); });
    EXPECT_TRUE(device->calls.empty());
    device->failWrites = true;
    device->letGo();
    receive(packet(1));
    EXPECT_EQ(device->calls, (std::vector<std::string>{"restoreReplacedInput", "activate", "deactivate"}));
    EXPECT_EQ(failed, std::vector<Uuid>{stream});
}

TEST_F(MicrophoneTest, ANewStartBeginsTheSequenceAgain) {
    microphone.start(stream);
    receive(packet(9));
    const Uuid next = Uuid::random();
    microphone.start(next);
    receive(packet(1, 8, next));
    EXPECT_EQ(acknowledged(), (std::vector<std::uint64_t>{9, 1}));
}

}  // namespace
}  // namespace orvia
