// The microphone feed: the switch and PCM properties, the ring's pushes and
// the real-time ReadInput path, with the plug-in's clock held still.
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "plugin_harness.hpp"

namespace orvia::plugintest {
namespace {


// A loaded, initialised plug-in with its clock held still.
struct Loaded {
    // Members are built in the order written, so the held clock is installed before the library
    // loads, and the host exists before its address is handed to the plug-in. They are destroyed
    // in reverse.
    FakeClock clock;
    FakeHost host;
    PlugIn plugin;
    Loaded() { plugin.initialize(host); }
    orvia::microphone::Feed& feed() const { return plugin.feed(); }
};

// A ramp of `count` frames, left i/10,000 and right −i/10,000 from `first`.
std::vector<float> ramp(size_t count, size_t first = 0) {
    // Each frame gets its own value, so one sample tells a test which frame it is looking at:
    // ramp(480, 7) opens with 0.0007 on the left and −0.0007 on the right.
    std::vector<float> samples(count * 2);
    for (size_t i = 0; i < count; ++i) {
        samples[i * 2] = static_cast<float>(first + i) / 10'000.0f;
        samples[i * 2 + 1] = -static_cast<float>(first + i) / 10'000.0f;
    }
    return samples;
}

// The comparison is exact. Negative zero counts as silence and so does an empty vector, but a NaN
// does not.
bool silent(const std::vector<float>& samples) {
    for (float sample : samples) {
        if (sample != 0.0f) return false;
    }
    return true;
}

// Pushes `frames` in blocks of at most 960.
void pushFrames(const PlugIn& plugin, const std::vector<float>& samples) {
    // `at` counts floats, two to a frame, so a full block is 1,920 floats or 7,680 bytes. A call
    // with 2,000 frames pushes 960, 960 and 80.
    for (size_t at = 0; at < samples.size(); at += 960 * 2) {
        const size_t end = std::min(samples.size(), at + 960 * 2);
        // A failed ASSERT leaves only this helper; the calling test goes on with what was pushed
        // until then.
        ASSERT_EQ(plugin.push(std::vector<float>(samples.begin() + at, samples.begin() + end)), 0);
    }
}

TEST(PlugInFeed, SwitchAnswersTheHandshakeAndTakesOnlyZeroOrOne) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        OVRef value = nullptr;
        uint32_t written = 0;
        // The value travels as a reference, so the room has to be 8 bytes although the handshake
        // behind it has only 4.
        EXPECT_EQ(plugin.get(3, cc("omic"), &value, 4, &written), badSize);
        ASSERT_EQ(plugin.get(3, cc("omic"), &value, 8, &written), 0);
        ASSERT_EQ(OVDataGetLength(value), 4u);
        uint32_t handshake = 0;
        std::memcpy(&handshake, OVDataGetBytePtr(value), 4);
        EXPECT_EQ(handshake, kOrviaMicrophoneHandshake);
        // A count of 1 means the caller holds the only reference and has to release it.
        EXPECT_EQ(OVGetRetainCount(value), 1);
        OVRelease(value);

        // The outer size of 8 is right in this write and the next, since it measures the
        // reference. What is refused lies behind it: first a payload of 8 bytes where the switch
        // takes 4, then an object that is not data.
        const uint64_t eight = 1;
        OVDataRef wide = OVDataCreate(&eight, 8);
        EXPECT_EQ(plugin.set(3, cc("omic"), &wide, 8), badSize);
        OVRelease(wide);
        OVStringRef text = OVStringCreate("1");
        EXPECT_EQ(plugin.set(3, cc("omic"), &text, 8), illegal);
        OVRelease(text);
        OVRef none = nullptr;
        EXPECT_EQ(plugin.set(3, cc("omic"), &none, 8), illegal);
        // The size is judged before the reference: the same null that was illegal at 8 bytes is a
        // bad size at 4.
        EXPECT_EQ(plugin.set(3, cc("omic"), &none, 4), badSize);
        EXPECT_EQ(plugin.set(3, cc("omic"), nullptr, 8), badSize);
        EXPECT_EQ(plugin.setSwitch(2), illegal);
        // None of the refused writes has switched the feed on.
        EXPECT_FALSE(loaded.feed().active);

        ASSERT_EQ(plugin.setSwitch(1), 0);
        EXPECT_TRUE(loaded.feed().active);
        // The restart below needs something to drop, and a push time to reset.
        ASSERT_EQ(plugin.push(frames(100, 0.1f, 0.1f)), 0);
        ASSERT_EQ(plugin.setSwitch(1), 0);  // again: the feed starts over
        EXPECT_EQ(loaded.feed().buffered, 0u);
        EXPECT_EQ(loaded.feed().lastPushTime, 0.0);
        EXPECT_TRUE(loaded.host.notices.empty());
    });
}

TEST(PlugInFeed, PCMRefusalsInOrder) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        OVDataRef frame = OVDataCreate(frames(1, 0.5f, 0.5f).data(), 8);
        EXPECT_EQ(plugin.push(frames(1, 0.5f, 0.5f)), illegal);  // inactive
        ASSERT_EQ(plugin.setSwitch(1), 0);
        // A wrong outer size or a null pointer is a bad size; a reference that is null, of another
        // type or empty is an illegal operation.
        EXPECT_EQ(plugin.set(3, cc("opcm"), &frame, 4), badSize);
        EXPECT_EQ(plugin.set(3, cc("opcm"), nullptr, 8), badSize);
        OVRef none = nullptr;
        EXPECT_EQ(plugin.set(3, cc("opcm"), &none, 8), illegal);
        OVNumberRef number = OVNumberCreateSInt32(1);
        EXPECT_EQ(plugin.set(3, cc("opcm"), &number, 8), illegal);
        OVRelease(number);
        OVDataRef emptyData = OVDataCreate(nullptr, 0);
        EXPECT_EQ(plugin.set(3, cc("opcm"), &emptyData, 8), illegal);
        OVRelease(emptyData);
        // The payload must be whole stereo frames of 8 bytes, and at most 960 of them. Three
        // floats end in the middle of a frame, and 961 frames are one too many.
        EXPECT_EQ(plugin.push(std::vector<float>(3, 0.1f)), illegal);      // 12 bytes
        EXPECT_EQ(plugin.push(frames(961, 0.1f, 0.1f)), illegal);          // 7,688 bytes
        EXPECT_EQ(loaded.feed().buffered, 0u);
        EXPECT_EQ(plugin.set(3, cc("opcm"), &frame, 8), 0);                // one frame
        EXPECT_EQ(plugin.push(frames(960, 0.1f, 0.1f)), 0);                // 7,680 bytes
        // The single frame and the full packet add up, so neither accepted push started the feed
        // over.
        EXPECT_EQ(loaded.feed().buffered, 961u);
        OVRelease(frame);
        ASSERT_EQ(plugin.setSwitch(0), 0);
        // Switching off brings back the refusal seen before activation and also drops the 961
        // frames held.
        EXPECT_EQ(plugin.push(frames(1, 0.5f, 0.5f)), illegal);
        EXPECT_EQ(loaded.feed().buffered, 0u);
    });
}

TEST(PlugInFeed, SamplesAreSanitisedOnTheWayIn) {
    isolated([] {
        Loaded loaded;
        ASSERT_EQ(loaded.plugin.setSwitch(1), 0);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        // Three frames cover the cases: NaN and both infinities become 0, finite values outside −1
        // to 1 are clamped to the nearer end, and 0.25 passes unchanged. The first push after
        // activation starts at slot 0, so the ring can be read by index.
        ASSERT_EQ(loaded.plugin.push({nan, inf, 1.5f, -2.0f, -inf, 0.25f}), 0);
        const float* ring = loaded.feed().ring;
        EXPECT_EQ(ring[0], 0.0f);
        EXPECT_EQ(ring[1], 0.0f);
        EXPECT_EQ(ring[2], 1.0f);
        EXPECT_EQ(ring[3], -1.0f);
        EXPECT_EQ(ring[4], 0.0f);
        EXPECT_EQ(ring[5], 0.25f);
    });
}

TEST(PlugInFeed, SixPacketsWithoutReadingKeepOnlyTheLast) {
    isolated([] {
        Loaded loaded;
        ASSERT_EQ(loaded.plugin.setSwitch(1), 0);
        // Five packets of 960 make exactly 4,800 frames, the most the feed holds. A sixth would
        // make 5,760, so the held frames are dropped and the new packet is stored alone from slot
        // 0.
        for (int packet = 0; packet < 5; ++packet) ASSERT_EQ(loaded.plugin.push(ramp(960, packet * 960)), 0);
        EXPECT_EQ(loaded.feed().buffered, 4'800u);
        ASSERT_EQ(loaded.plugin.push(ramp(960, 5 * 960)), 0);
        EXPECT_EQ(loaded.feed().buffered, 960u);
        EXPECT_EQ(loaded.feed().readIndex, 0u);
        // Frame 4,800 of the ramp is the first of the sixth packet, so 0.48 in slot 0 shows that
        // the newest audio was the part kept.
        EXPECT_FLOAT_EQ(loaded.feed().ring[0], 4'800 / 10'000.0f);
    });
}

TEST(PlugInFeed, APushAfterAGapStartsOverEmpty) {
    isolated([] {
        Loaded loaded;
        ASSERT_EQ(loaded.plugin.setSwitch(1), 0);
        ASSERT_EQ(loaded.plugin.push(ramp(960)), 0);
        // A pause of 0.1 s still joins the packets, giving 1,920 frames. After 0.2 s the old
        // frames are discarded and only the 480 new ones remain, with ramp frame 7 in slot 0.
        loaded.clock.advanceSeconds(0.1);
        ASSERT_EQ(loaded.plugin.push(ramp(960)), 0);
        EXPECT_EQ(loaded.feed().buffered, 1'920u);
        loaded.clock.advanceSeconds(0.2);
        ASSERT_EQ(loaded.plugin.push(ramp(480, 7)), 0);
        EXPECT_EQ(loaded.feed().buffered, 480u);
        EXPECT_FLOAT_EQ(loaded.feed().ring[0], 7 / 10'000.0f);
    });
}

TEST(PlugInFeed, PrimingWaitsForThirtyMilliseconds) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        ASSERT_EQ(plugin.setSwitch(1), 0);
        // Thirty milliseconds at 48 kHz are 1,440 frames, so this is one short.
        pushFrames(plugin, ramp(1'439));
        EXPECT_TRUE(silent(plugin.readInput(512, 0)));
        EXPECT_EQ(loaded.feed().buffered, 1'439u);
        EXPECT_FALSE(loaded.feed().primed);
        // The silent answer is cached like any other cycle, although no frame was consumed.
        EXPECT_TRUE(loaded.feed().cacheValid);
        EXPECT_EQ(loaded.feed().cacheFrameCount, 512u);

        // The read that follows needs a new sample time: asking again for 512 frames at time 0
        // would replay the cached silence even though the feed can now play.
        ASSERT_EQ(plugin.push(ramp(1, 1'439)), 0);
        // With exactly 1,440 held at 48 kHz the step is 1: the ring comes out
        // as it went in (the volume's stored scalar 0 gives a gain of 1).
        const std::vector<float> out = plugin.readInput(512, 512);
        EXPECT_EQ(out, ramp(512));
        EXPECT_EQ(loaded.feed().readIndex, 512u);
        EXPECT_EQ(loaded.feed().buffered, 928u);
        EXPECT_TRUE(loaded.feed().primed);
    });
}

TEST(PlugInFeed, TheSameCycleIsReplayedFromTheCache) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        ASSERT_EQ(plugin.setSwitch(1), 0);
        // Enough to stay clear of an underflow: the three cycles that consume frames take about
        // 640 of these 2,000.
        pushFrames(plugin, ramp(2'000));
        const std::vector<float> first = plugin.readInput(256, 1'000);
        const uint64_t held = loaded.feed().buffered;
        // Same count and same time: the samples come back unchanged and the ring does not move.
        EXPECT_EQ(plugin.readInput(256, 1'000), first);
        EXPECT_EQ(loaded.feed().buffered, held);
        EXPECT_NE(plugin.readInput(256, 1'256), first);
        EXPECT_LT(loaded.feed().buffered, held);
        // Another frame count at the same time is a new cycle.
        const uint64_t before = loaded.feed().buffered;
        // The cache is keyed by count and time together, so 128 frames at 1,256 do not match the
        // 256 frames cached for that time.
        plugin.readInput(128, 1'256);
        EXPECT_LT(loaded.feed().buffered, before);
    });
}

TEST(PlugInFeed, WhatTheIOPathRefusesIsSilence) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        ASSERT_EQ(plugin.setSwitch(1), 0);
        pushFrames(plugin, ramp(2'000));
        // One frame more than the 16,384 the device gives as its period. This refusal and the one
        // for a time that is not finite touch neither the ring nor the cache.
        EXPECT_TRUE(silent(plugin.readInput(16'385, 0)));
        EXPECT_TRUE(silent(plugin.readInput(16, std::numeric_limits<double>::infinity())));
        EXPECT_EQ(loaded.feed().buffered, 2'000u);
        EXPECT_FALSE(loaded.feed().cacheValid);

        // No cycle information: cleared, nothing consumed.
        std::vector<float> buffer(32, 3.0f);
        ASSERT_EQ(plugin->DoIOOperation(plugin.driver(), 3, 4, 0, cc("read"), 16, nullptr, buffer.data(), nullptr), 0);
        EXPECT_TRUE(silent(buffer));
        // With no buffer there is nothing to clear, and the call still answers 0.
        EXPECT_EQ(plugin->DoIOOperation(plugin.driver(), 3, 4, 0, cc("read"), 16, nullptr, nullptr, nullptr), 0);

        // A busy feed gives silence and leaves it alone.
        pthread_mutex_lock(&loaded.feed().mutex);
        EXPECT_TRUE(silent(plugin.readInput(64, 0)));
        pthread_mutex_unlock(&loaded.feed().mutex);
        EXPECT_EQ(loaded.feed().buffered, 2'000u);

        // More than 0.15 s after the last push the feed is stale.
        loaded.clock.advanceSeconds(0.16);
        EXPECT_TRUE(silent(plugin.readInput(64, 64)));
        // A stale feed is emptied, not just skipped, so old frames cannot be heard when pushes
        // resume.
        EXPECT_EQ(loaded.feed().buffered, 0u);
    });
}

TEST(PlugInFeed, UnderflowStopsPlayingUntilPrimedAgain) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        ASSERT_EQ(plugin.setSwitch(1), 0);
        // With exactly the priming level the step is 1, and a constant signal makes each
        // interpolated sample exactly 0.5.
        pushFrames(plugin, frames(1'440, 0.5f, 0.5f));
        const std::vector<float> out = plugin.readInput(2'000, 0);
        EXPECT_EQ(out[0], 0.5f);
        EXPECT_EQ(out[1'438 * 2], 0.5f);
        // A frame is played only while the next one is there to interpolate with. So 1,439 of the
        // 1,440 frames come out, the rest of the buffer is silence, and the last frame stays in
        // the ring.
        EXPECT_EQ(out[1'439 * 2], 0.0f);
        EXPECT_EQ(out[1'999 * 2 + 1], 0.0f);
        EXPECT_FALSE(loaded.feed().primed);
        EXPECT_EQ(loaded.feed().buffered, 1u);
        EXPECT_EQ(loaded.feed().phase, 0.0);
    });
}

TEST(PlugInFeed, SpeedCorrectionPullsTowardsThePrimingLevel) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        ASSERT_EQ(plugin.setSwitch(1), 0);
        pushFrames(plugin, ramp(2'880));  // 1,440 over the target: 0.3 % fast
        plugin.readInput(1'000, 0);
        // The whole part of the position is in `readIndex` and the fraction in `phase`, so the
        // index alone may be a frame off. Their sum is checked tightly: 1,000 frames at a step of
        // 1.003 advance by 1,003, with the correction fixed for the whole read.
        EXPECT_NEAR(static_cast<double>(loaded.feed().readIndex), 1'003.0, 1.0);
        EXPECT_NEAR(loaded.feed().phase + static_cast<double>(loaded.feed().readIndex), 1'003.0, 1e-6);
    });
}

TEST(PlugInFeed, PlayingAcrossTheEndOfTheRingInterpolatesWithItsStart) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        // A device rate of 44.1 kHz makes the step about 1.088, so output frames fall between ring
        // frames. At 48 kHz they would land on them and no interpolation would show.
        ASSERT_EQ(plugin->PerformDeviceConfigurationChange(plugin.driver(), 3, 44'100, nullptr), 0);
        ASSERT_EQ(plugin.setSwitch(1), 0);
        ASSERT_EQ(plugin.push(ramp(1)), 0);  // the first push after activation starts at 0
        // Moving the read position by hand puts the next push two slots before the end of the
        // ring, where slot 9,599 is followed by slot 0.
        loaded.feed().readIndex = 9'598;
        loaded.feed().buffered = 0;
        pushFrames(plugin, ramp(1'440));  // frames 0 and 1 at 9,598 and 9,599, frame 2 at 0
        EXPECT_FLOAT_EQ(loaded.feed().ring[0], 2 / 10'000.0f);
        const std::vector<float> out = plugin.readInput(3, 0);
        const double step = 48'000.0 / 44'100.0;
        EXPECT_FLOAT_EQ(out[0], 0.0f);
        EXPECT_FLOAT_EQ(out[2], static_cast<float>(step / 10'000.0));  // between frames 1 and 2
        EXPECT_FLOAT_EQ(out[4], static_cast<float>(2 * step / 10'000.0));
        // Three steps cover about 3.27 frames, so the index passes the end and wraps to a small
        // value.
        EXPECT_LT(loaded.feed().readIndex, 9'598u);
    });
}

TEST(PlugInFeed, GainFollowsTheStoredVolumeAndMute) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        const float full = 1.0f;
        ASSERT_EQ(plugin.set(5, cc("lcsv"), &full, 4), 0);
        ASSERT_EQ(plugin.setSwitch(1), 0);
        pushFrames(plugin, frames(1'440, 1.0f, 0.5f));
        // The expected gain is 10 to the power 1/20, about 1.122. The left 1.0 would exceed full
        // scale and is clamped, while the right 0.5 becomes about 0.561.
        std::vector<float> out = plugin.readInput(4, 0);
        EXPECT_EQ(out[0], 1.0f);  // clamped
        EXPECT_FLOAT_EQ(out[1], 0.5f * std::pow(10.0f, 1.0f / 20.0f));
        const uint32_t on = 1;
        ASSERT_EQ(plugin.set(6, cc("bcvl"), &on, 4), 0);
        const uint64_t before = loaded.feed().buffered;
        EXPECT_TRUE(silent(plugin.readInput(4, 4)));
        EXPECT_LT(loaded.feed().buffered, before);  // a muted device still plays the ring
    });
}

TEST(PlugInFeed, PushesAndReadsFromTwoThreads) {
    isolated([] {
        Loaded loaded;
        const PlugIn& plugin = loaded.plugin;
        ASSERT_EQ(plugin.setSwitch(1), 0);
        std::thread pusher([&] {
            for (int packet = 0; packet < 300; ++packet) plugin.push(frames(960, 1.5f, -0.5f));
        });
        // The flag gathers the result of all cycles, and silent ones pass too. The pushed 1.5 lies
        // outside the range, so a sample that escaped the clamping would show.
        bool bounded = true;
        for (int cycle = 0; cycle < 300; ++cycle) {
            // Each cycle has its own sample time, so no read is answered from the cache.
            for (float sample : plugin.readInput(512, cycle * 512.0)) bounded = bounded && sample >= -1.0f && sample <= 1.0f;
        }
        // The pusher has to be finished before `buffered` is read, because that read takes no
        // lock.
        pusher.join();
        EXPECT_TRUE(bounded);
        EXPECT_LE(loaded.feed().buffered, 4'800u);
    });
}

}  // namespace
}  // namespace orvia::plugintest
