// When a capture stream of a real X display (a private Xvfb) grabs: on the
// change the server reports, without waiting for a tick of a fixed grid, yet
// never twice within one frame interval, and never while the screen is still.
// At one frame a second, so that the real-time margins are wide. And how many
// pictures it lends out at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/serial_queue.hpp"
#include "platform/x11/x11_capture_stream.hpp"
#include "testing/colour_window.hpp"
#include "testing/virtual_display.hpp"

namespace orvia::testing {
namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The arrival times of the stream's complete pictures.
class Arrivals {
public:
    void add() {
        std::lock_guard lock(mutex_);
        times_.push_back(Clock::now());
        changed_.notify_all();
    }

    // The arrival of picture `index` (from 0), waiting for it at most `seconds`.
    std::optional<Clock::time_point> await(std::size_t index, double seconds) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return times_.size() > index; });
        if (times_.size() <= index) return std::nullopt;
        return times_[index];
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return times_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> times_;
};

TEST(X11CaptureStreamTest, GrabsAChangeAtOnceButAtMostOncePerFrameInterval) {
    VirtualDisplay display(320, 240);
    ColourWindow window(display.name(), 0, 0, 320, 240, 0xff0000);
    SerialQueue samples("dev.orvia.test-samples");
    Arrivals arrivals;
    CaptureStreamConfiguration configuration;
    configuration.width = 320;
    configuration.height = 240;
    configuration.framesPerSecond = 1;
    X11CaptureStream stream(display.name(), std::nullopt, ScreenRect{0, 0, 320, 240}, configuration,
                            CaptureStreamOutput{&samples,
                                                [&](CaptureSample sample) {
                                                    if (sample.picture) arrivals.add();
                                                },
                                                nullptr});
    stream.start();

    // The first picture comes at once; a change right after it waits for the
    // end of the frame interval.
    const auto first = arrivals.await(0, 10);
    ASSERT_TRUE(first);
    window.paint(0x00ff00);
    const auto second = arrivals.await(1, 10);
    ASSERT_TRUE(second);
    EXPECT_GT(secondsBetween(*first, *second), 0.8);

    // A still screen gives no picture; a change after a still spell longer
    // than the interval is grabbed at once (a fixed grid of ticks would have
    // it wait for the next tick, 0.7 s later).
    std::this_thread::sleep_until(*second + std::chrono::milliseconds(1300));
    EXPECT_EQ(arrivals.count(), 2u);
    window.paint(0x0000ff);
    const auto changed = Clock::now();
    const auto third = arrivals.await(2, 10);
    ASSERT_TRUE(third);
    EXPECT_LT(secondsBetween(changed, *third), 0.35);

    // Stopping wakes the sleeping stream at once.
    const auto stopping = Clock::now();
    stream.stop();
    EXPECT_LT(secondsBetween(stopping, Clock::now()), 0.5);
}

TEST(X11CaptureStreamTest, LendsAtMostTwoPicturesAndGrabsAsSoonAsOneComesBack) {
    VirtualDisplay display(320, 240);
    ColourWindow window(display.name(), 0, 0, 320, 240, 0xff0000);
    SerialQueue samples("dev.orvia.test-samples");
    Arrivals arrivals;
    std::mutex mutex;
    std::vector<VideoPicture> held;
    CaptureStreamConfiguration configuration;
    configuration.width = 320;
    configuration.height = 240;
    configuration.framesPerSecond = 1;
    configuration.queueDepth = 6;
    X11CaptureStream stream(display.name(), std::nullopt, ScreenRect{0, 0, 320, 240}, configuration,
                            CaptureStreamOutput{&samples,
                                                [&](CaptureSample sample) {
                                                    if (!sample.picture) return;
                                                    std::lock_guard lock(mutex);
                                                    held.push_back(std::move(*sample.picture));
                                                    arrivals.add();
                                                },
                                                nullptr});
    stream.start();

    // Every picture is kept: the third change finds no buffer.
    static_assert(X11CaptureStream::maximumHeldPictures == 2);
    const std::uint32_t colours[] = {0x00ff00, 0x0000ff};
    for (std::size_t index = 0; index < 2; ++index) {
        ASSERT_TRUE(arrivals.await(index, 10));
        window.paint(colours[index]);
    }
    const auto second = arrivals.await(1, 10);
    std::this_thread::sleep_until(*second + std::chrono::milliseconds(1500));
    EXPECT_EQ(arrivals.count(), 2u);

    // Letting one go brings the waiting change at once, not a frame interval later.
    const auto released = Clock::now();
    {
        std::lock_guard lock(mutex);
        held.erase(held.begin());
    }
    const auto third = arrivals.await(2, 10);
    ASSERT_TRUE(third);
    EXPECT_LT(secondsBetween(released, *third), 0.35);
    stream.stop();
}

}  // namespace
}  // namespace orvia::testing
