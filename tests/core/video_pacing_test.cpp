/*
 * Checks three independent parts of video pacing: how many frames may be in flight, how long their
 * delivery takes and whether it has stalled, and which bitrate follows from the measured pressure.
 * The classes are driven separately, and times are passed in as plain seconds, so the tests choose
 * exact moments and need no clock. Many rows sit right on a threshold, where a changed comparison
 * would show.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/pacing/video_bitrate_controller.hpp"
#include "core/pacing/video_delivery_monitor.hpp"
#include "core/pacing/video_frame_window.hpp"
#include "tests/non_finite.hpp"

namespace orvia {
namespace {

// ---- VideoFrameWindow -------------------------------------------------------

TEST(VideoFrameWindow, FreshWindowAllowsTwoReservations) {
    VideoFrameWindow window;
    EXPECT_TRUE(window.reserve());
    EXPECT_TRUE(window.reserve());
    // Before any adjust() the limit is 2. The refused call must not be counted, or the count would
    // drift above the frames really reserved.
    EXPECT_FALSE(window.reserve());
    EXPECT_EQ(window.count(), 2);
    EXPECT_EQ(window.limit(), 2);
}

TEST(VideoFrameWindow, AdjustDerivesTheLimit) {
    struct Case {
        std::int64_t fps;
        double latency;
        std::int64_t limit;
    };
    // The valid rows agree with ceil(fps * latency) + 2 held between 6 and 8: 60 * 0.078125 is
    // 4.6875, rounded up to 5, giving 7. At 240 fps the same sum would give 8, yet 6 is expected,
    // so so high a rate is not used as it stands.
    const Case cases[] = {
        {60, 0, 6},     {60, -0.0, 6},   {60, 0.078125, 7}, {60, 0.09375, 8}, {60, 0.25, 8},
        {60, 5.0, 8},   {0, 0.5, 6},     {-5, 0.5, 6},      {240, 0.0625, 6}, {1, 1.0, 6},
        {60, 0.0625, 6}, {60, 0.08, 7},
        // Left unchanged on a fresh window:
        {60, -0.01, 2}, {60, inf, 2},    {60, -inf, 2},     {60, nan, 2},
    };
    for (const auto& c : cases) {
        // A new window for each row makes "unchanged" visible as the starting limit of 2.
        VideoFrameWindow window;
        window.adjust(c.fps, c.latency);
        EXPECT_EQ(window.limit(), c.limit) << c.fps << " fps, " << c.latency << " s";
    }
}

TEST(VideoFrameWindow, InvalidLatencyKeepsAnAdjustedLimit) {
    VideoFrameWindow window;
    window.adjust(60, 0.5);
    ASSERT_EQ(window.limit(), 8);
    // An invalid latency keeps the last good limit; it does not fall back to the starting 2.
    window.adjust(60, nan);
    EXPECT_EQ(window.limit(), 8);
}

TEST(VideoFrameWindow, ReleaseNeverFallsBelowUnacknowledgedFrames) {
    VideoFrameWindow window;
    // Raises the limit to 6, since a fresh window would refuse the third reservation.
    window.adjust(60, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(window.reserve());
    window.track({1, 0});
    window.track({1, 1});
    window.track({1, 1});  // tracking twice changes nothing
    EXPECT_EQ(window.sent().size(), 2u);
    // Three places are reserved and two frames are tracked as sent. The first release gives back
    // the one unused place; the second finds only unacknowledged frames and leaves the count at 2.
    window.release();
    EXPECT_EQ(window.count(), 2);
    window.release();
    EXPECT_EQ(window.count(), 2);
}

TEST(VideoFrameWindow, AcknowledgeReturnsOnlyKnownFramesOnce) {
    VideoFrameWindow window;
    ASSERT_TRUE(window.reserve());
    ASSERT_TRUE(window.reserve());
    window.track({1, 0});
    // Both numbers of a frame id must match. An unknown id frees nothing, and neither does a
    // second acknowledgement of the same frame, so late or repeated replies cannot open extra
    // room.
    EXPECT_FALSE(window.acknowledge({1, 5}));
    EXPECT_FALSE(window.acknowledge({2, 0}));
    EXPECT_EQ(window.count(), 2);
    EXPECT_TRUE(window.acknowledge({1, 0}));
    EXPECT_EQ(window.count(), 1);
    EXPECT_FALSE(window.acknowledge({1, 0}));
    EXPECT_EQ(window.count(), 1);
    EXPECT_TRUE(window.sent().empty());
}

TEST(VideoFrameWindow, LoweredLimitRefusesUntilCountFalls) {
    VideoFrameWindow window;
    window.adjust(60, 1.0);  // 8
    for (std::uint64_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(window.reserve());
        window.track({1, i});
    }
    window.adjust(60, 0);  // 6, below count
    // Lowering the limit drops no frames already in flight. After two acknowledgements the count
    // is 6, which still equals the limit; only the third brings it to 5 and lets a reservation
    // through.
    EXPECT_EQ(window.count(), 8);
    for (std::uint64_t i = 0; i < 2; ++i) window.acknowledge({1, i});
    EXPECT_FALSE(window.reserve());
    window.acknowledge({1, 2});
    EXPECT_TRUE(window.reserve());
}

// ---- VideoDeliveryMonitor ---------------------------------------------------

TEST(VideoDeliveryMonitor, RoundTripOfKnownFrames) {
    VideoDeliveryMonitor monitor;
    monitor.record({1, 0}, 10.0);
    const auto rtt = monitor.acknowledge({1, 0}, 10.3);
    ASSERT_TRUE(rtt.has_value());
    // 10.3 - 10.0 is not exactly 0.3 in binary floating point, hence the tolerance.
    EXPECT_NEAR(*rtt, 0.3, 1e-12);
    EXPECT_EQ(monitor.lastAcknowledgedAt(), 10.3);

    EXPECT_FALSE(monitor.acknowledge({1, 0}, 11.0).has_value());  // repeated
    EXPECT_FALSE(monitor.acknowledge({9, 9}, 11.0).has_value());  // unknown
    // Refused acknowledgements must not move this time, because the stall check relies on it.
    EXPECT_EQ(monitor.lastAcknowledgedAt(), 10.3);

    monitor.record({1, 1}, 10.0);
    EXPECT_EQ(monitor.acknowledge({1, 1}, 9.9), 0.0);  // clock ran backwards
    // A NaN send time would make the round trip NaN; it is reported as 0, like a negative one.
    monitor.record({1, 2}, nan);
    EXPECT_EQ(monitor.acknowledge({1, 2}, 12.0), 0.0);
}

TEST(VideoDeliveryMonitor, RecordReplacesTheSendTime) {
    VideoDeliveryMonitor monitor;
    monitor.record({1, 0}, 1.0);
    monitor.record({1, 0}, 4.0);
    EXPECT_EQ(monitor.outstanding().size(), 1u);
    // Measured from the new time of 4.0 only 5.5 seconds have passed. From the old time of 1.0 it
    // would be 8.5, a stall.
    EXPECT_FALSE(monitor.isStalled(9.5, 6));
    EXPECT_EQ(monitor.acknowledge({1, 0}, 4.5), 0.5);
}

TEST(VideoDeliveryMonitor, StallTest) {
    VideoDeliveryMonitor monitor;
    // With nothing outstanding there is no stall, whatever the time or threshold.
    EXPECT_FALSE(monitor.isStalled(1e9, 6));
    EXPECT_FALSE(monitor.isStalled(-1e9, 0));

    monitor.record({1, 0}, 1.0);
    monitor.record({1, 1}, 2.0);
    // The wait runs from the oldest frame, sent at 1.0, and must exceed the threshold: exactly 6
    // seconds is not yet a stall.
    EXPECT_FALSE(monitor.isStalled(7.0, 6));
    EXPECT_TRUE(monitor.isStalled(7.01, 6));

    monitor.acknowledge({1, 1}, 5.0);
    EXPECT_EQ(monitor.outstanding().size(), 1u);
    // An acknowledgement restarts the wait even though the older frame is still out. At 10.0 that
    // frame is 9 seconds old, but only 5 have passed since the reply at 5.0; at 11.5 it is 6.5.
    EXPECT_FALSE(monitor.isStalled(10.0, 6));
    EXPECT_TRUE(monitor.isStalled(11.5, 6));

    monitor.acknowledge({1, 0}, 12.0);
    EXPECT_FALSE(monitor.isStalled(100.0, 6));
}

// ---- VideoBitrateController -------------------------------------------------

TEST(VideoBitrateController, ConstructionClamps) {
    EXPECT_EQ(VideoBitrateController(1'000'000).bitrate(), 3'000'000);
    EXPECT_EQ(VideoBitrateController(20'000'000).bitrate(), 16'000'000);
    EXPECT_EQ(VideoBitrateController(5'000'000).bitrate(), 5'000'000);
    EXPECT_FALSE(VideoBitrateController(5'000'000).lastAdjustment().has_value());
}

TEST(VideoBitrateController, StepSequenceFromTheFloor) {
    struct Step {
        double pressure, now;
        std::int64_t bitrate;
    };
    // The rows form one sequence on a single controller, so their order matters. An increase adds
    // 500,000 and needs a full second since the last step; a decrease needs a quarter of a second.
    // Pressure 0.2 takes a quarter off, 4,000,000 to 3,000,000, and 0.6 would halve it but stops
    // at the floor.
    const Step steps[] = {
        {0.05, 0.0, 3'500'000}, {0.05, 0.5, 3'500'000}, {0.05, 1.0, 4'000'000},
        {0.2, 1.1, 4'000'000},  {0.2, 1.25, 3'000'000}, {0.6, 2.0, 3'000'000},
        // The clamp still counts as a step: an increase must wait a second.
        {0.0, 2.5, 3'000'000},  {0.0, 3.0, 3'500'000},
        // Invalid pressures change nothing.
        {-0.1, 9.0, 3'500'000}, {nan, 9.0, 3'500'000}, {inf, 9.0, 3'500'000},
        // 0.08 up to 0.15 never changes anything.
        {0.08, 9.0, 3'500'000}, {0.1499, 9.0, 3'500'000}, {0.15, 9.0, 3'000'000},
    };
    VideoBitrateController controller;
    for (const auto& s : steps) {
        controller.update(s.pressure, s.now);
        EXPECT_EQ(controller.bitrate(), s.bitrate) << "pressure " << s.pressure << " at " << s.now;
    }
    EXPECT_EQ(controller.lastAdjustment(), 9.0);
}

TEST(VideoBitrateController, DecreasesFromTheCap) {
    VideoBitrateController controller(16'000'000);
    controller.update(0.5, 10.0);
    EXPECT_EQ(controller.bitrate(), 8'000'000);
    // From 0.5 the rate is halved; just below that it loses a quarter, 8,000,000 to 6,000,000.
    // Exactly 0.25 seconds is enough between the two steps.
    controller.update(0.4999, 10.25);
    EXPECT_EQ(controller.bitrate(), 6'000'000);
    controller.update(0.9, 10.3);  // too soon after the last step; not an increase either
    EXPECT_EQ(controller.bitrate(), 6'000'000);
    EXPECT_EQ(controller.lastAdjustment(), 10.25);
}

TEST(VideoBitrateController, IncreaseStopsAtTheCap) {
    VideoBitrateController controller(15'800'000);
    controller.update(0, 0);
    EXPECT_EQ(controller.bitrate(), 16'000'000);
    // Already at the cap, the update changes no bitrate but still records its time as the last
    // adjustment.
    controller.update(0, 1);
    EXPECT_EQ(controller.bitrate(), 16'000'000);
    EXPECT_EQ(controller.lastAdjustment(), 1.0);
}

}  // namespace
}  // namespace orvia
