// A slow reading answered at once from the last answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/latest_reading.hpp"
#include "testing/pump_until.hpp"

namespace orvia::testing {
namespace {

// A reading that gives `next` and, while held, waits before it gives it.
struct HeldSource {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    int next = 1;
    int reads = 0;

    int read() {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return !held; });
        ++reads;
        return next;
    }
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release(int value) {
        {
            std::lock_guard lock(mutex);
            held = false;
            next = value;
        }
        released.notify_all();
    }
    int readCount() {
        std::lock_guard lock(mutex);
        return reads;
    }
};

TEST(LatestReadingTest, AnswersAtOnceWhileAReadingWaitsAndSeesItsAnswerNextTime) {
    HeldSource source;
    source.hold();
    // Made while the server stalls: made at once, and "not known yet" until
    // the first reading is in.
    LatestReading<int> reading("test.reading", [&] { return source.read(); }, -1);
    EXPECT_EQ(reading.get(), -1);
    source.release(1);
    ASSERT_TRUE(waitUntil([&] { return reading.get() == 1; }, 5));

    source.hold();
    // The server stalls again: every ask answers with the last answer, and
    // only one reading is under way however often it is asked.
    for (int ask = 0; ask < 5; ++ask) EXPECT_EQ(reading.get(), 1);
    const int reads = source.readCount();
    source.release(2);
    ASSERT_TRUE(waitUntil([&] { return source.readCount() == reads + 1; }, 5));
    EXPECT_TRUE(waitUntil([&] { return reading.get() == 2; }, 5));
}

}  // namespace
}  // namespace orvia::testing
