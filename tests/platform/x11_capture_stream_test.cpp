// When a capture stream of a real X display (a private Xvfb) grabs: on the
// change the server reports, without waiting for a tick of a fixed grid, yet
// never twice within one frame interval, and never while the screen is still;
// and how many pictures it lends out at once. The stream runs on virtual
// time: every check that nothing came is made while its thread is known to
// sleep at a known virtual time, and "at once" means before the clocks move.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "base/manual_executor.hpp"
#include "platform/x11/x11_capture_stream.hpp"
#include "testing/colour_window.hpp"
#include "testing/pump_until.hpp"
#include "testing/virtual_descriptor_wait.hpp"
#include "testing/virtual_display.hpp"

namespace orvia::testing {
namespace {

constexpr int framesPerSecond = 4;
constexpr double interval = 1.0 / framesPerSecond;

class X11CaptureStreamTest : public ::testing::Test {
protected:
    // Starts a stream of the whole screen that keeps the pictures it gets
    // when `keep` is set, and lets them go at once otherwise.
    void start(int queueDepth, bool keep) {
        CaptureStreamConfiguration configuration;
        configuration.width = 320;
        configuration.height = 240;
        configuration.framesPerSecond = framesPerSecond;
        configuration.queueDepth = queueDepth;
        stream = std::make_unique<X11CaptureStream>(
            display.name(), std::nullopt, ScreenRect{0, 0, 320, 240}, configuration,
            CaptureStreamOutput{&samples,
                                [this, keep](CaptureSample sample) {
                                    if (!sample.picture) return;
                                    arrivals.push_back(clocks.uptime());
                                    if (keep) held.push_back(std::move(*sample.picture));
                                },
                                nullptr},
            waits);
        stream->start();
    }

    // Waits until `count` pictures have arrived in all, the clocks standing.
    bool awaitPictures(std::size_t count) {
        return pumpUntil([&] { return samples.runUntilIdle(); }, [&] { return arrivals.size() >= count; });
    }

    // The pictures that arrived in all, those posted so far delivered.
    std::size_t pictures() {
        samples.runUntilIdle();
        return arrivals.size();
    }

    VirtualClocks clocks;
    const double began = clocks.uptime();
    VirtualDescriptorWait waits{clocks};
    ManualExecutor samples{clocks, "samples"};
    std::vector<double> arrivals;  // the virtual time of each picture's arrival
    std::vector<VideoPicture> held;
    VirtualDisplay display{320, 240};
    ColourWindow window{display.name(), 0, 0, 320, 240, 0xff0000};
    std::unique_ptr<X11CaptureStream> stream;
};

TEST_F(X11CaptureStreamTest, GrabsAChangeAtOnceButAtMostOncePerFrameInterval) {
    start(2, false);

    // The first picture comes at once; then, on a still screen, the thread
    // sleeps on the display alone.
    ASSERT_TRUE(awaitPictures(1));
    ASSERT_TRUE(waits.awaitSleeping(std::nullopt));

    // A change right after a grab waits for the end of the frame interval.
    window.paint(0x00ff00);
    ASSERT_TRUE(waits.awaitSleeping(began + interval));
    EXPECT_EQ(pictures(), 1u);
    waits.advanceTo(began + interval);
    ASSERT_TRUE(awaitPictures(2));

    // A still screen gives no picture, however long; a change after a still
    // spell of several intervals is grabbed at once (a fixed grid of ticks
    // would have it wait for the next tick, half an interval later).
    ASSERT_TRUE(waits.awaitSleeping(std::nullopt));
    waits.advance(5.5 * interval);
    ASSERT_TRUE(waits.awaitSleeping(std::nullopt));
    EXPECT_EQ(pictures(), 2u);
    window.paint(0x0000ff);
    ASSERT_TRUE(awaitPictures(3));
    EXPECT_EQ(arrivals, (std::vector<double>{began, began + interval, began + 6.5 * interval}));

    // Stopping wakes the stream sleeping until the end of an interval, the
    // clocks standing.
    window.paint(0xffffff);
    ASSERT_TRUE(waits.awaitSleeping(began + 7.5 * interval));
    auto stopping = std::async(std::launch::async, [&] { stream->stop(); });
    const bool stopped = pumpUntil([] {}, [&] { return stopping.wait_for(std::chrono::seconds(0)) ==
                                                      std::future_status::ready; });
    EXPECT_TRUE(stopped);
    if (!stopped) waits.advance(interval);  // lets it end, so that the test does too
    EXPECT_EQ(pictures(), 3u);
}

TEST_F(X11CaptureStreamTest, LendsAtMostTwoPicturesAndGrabsAsSoonAsOneComesBack) {
    static_assert(X11CaptureStream::maximumHeldPictures == 2);
    start(6, true);
    ASSERT_TRUE(awaitPictures(1));
    ASSERT_TRUE(waits.awaitSleeping(std::nullopt));
    window.paint(0x00ff00);
    ASSERT_TRUE(waits.awaitSleeping(began + interval));
    waits.advanceTo(began + interval);
    ASSERT_TRUE(awaitPictures(2));

    // Both pictures are kept: a change finds no buffer once its interval is
    // over, and the thread sleeps until one comes back, with no deadline.
    ASSERT_TRUE(waits.awaitSleeping(std::nullopt));
    window.paint(0x0000ff);
    ASSERT_TRUE(waits.awaitSleeping(began + 2 * interval));
    waits.advanceTo(began + 2 * interval);
    ASSERT_TRUE(waits.awaitSleeping(std::nullopt));
    EXPECT_EQ(pictures(), 2u);
    waits.advance(10 * interval);
    ASSERT_TRUE(waits.awaitSleeping(std::nullopt));
    EXPECT_EQ(pictures(), 2u);

    // Letting one go brings the waiting change at once.
    held.erase(held.begin());
    ASSERT_TRUE(awaitPictures(3));
    EXPECT_EQ(arrivals.back(), began + 12 * interval);
    stream->stop();
}

}  // namespace
}  // namespace orvia::testing
