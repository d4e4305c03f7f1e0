// The media route against a fake phone that acknowledges every frame after a
// fixed delay, with a 60 Hz capture loop and the 1 s health check, all on
// virtual time.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include "base/manual_executor.hpp"
#include "core/records/screen_media_frame.hpp"
#include "screen/route/media_route.hpp"

namespace orvia {
namespace {

// Runs timed work in time order, moving the clocks to each item's time.
class VirtualLoop {
public:
    explicit VirtualLoop(VirtualClocks& clocks) : clocks_(clocks) {}

    void at(double time, std::function<void()> work) { queue_.push(Item{time, next_++, std::move(work)}); }

    void runUntil(double end) {
        while (!queue_.empty() && queue_.top().time <= end) {
            auto item = queue_.top();
            queue_.pop();
            clocks_.advanceTo(item.time);
            item.work();
        }
        clocks_.advanceTo(end);
    }

private:
    struct Item {
        double time;
        std::uint64_t order;
        std::function<void()> work;
        bool operator>(const Item& other) const {
            return time != other.time ? time > other.time : order > other.order;
        }
    };
    VirtualClocks& clocks_;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue_;
    std::uint64_t next_ = 0;
};

// The phone: acknowledges every frame after `delay`, or stays silent.
class FakePhone final : public MediaSink {
public:
    FakePhone(VirtualLoop& loop, VirtualClocks& clocks) : loop_(loop), clocks_(clocks) {}

    Uuid id() const override { return id_; }
    void send(WireMessage message) override {
        if (message.kind != MessageKind::videoFrame || !delay) return;
        const auto frame = MediaFrame::decode(message.body);
        const VideoAcknowledgement ack{frame.generation, frame.sequence};
        loop_.at(clocks_.uptime() + *delay, [this, ack] {
            if (!delay || !route) return;  // fell silent meanwhile
            lastAcknowledgedAt = clocks_.uptime();
            route->acknowledge(ack, id_);
        });
    }

    std::optional<double> delay;
    MediaRoute* route = nullptr;
    double lastAcknowledgedAt = 0;

private:
    VirtualLoop& loop_;
    VirtualClocks& clocks_;
    Uuid id_ = Uuid::random();
};

struct Phase {
    double seconds;
    std::optional<double> delay;  // none: the phone stops acknowledging
};

struct Scenario {
    const char* name;
    std::vector<Phase> phases;
    std::int64_t bitrate;
    std::int64_t limit;
    std::optional<int> firstStalledTick;  // health tick (whole seconds) that first sees a stall
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class MediaRouteScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(MediaRouteScenario, BitrateCreditsAndStall) {
    const auto& scenario = GetParam();
    VirtualClocks clocks{Date{0}, 0, 0};
    VirtualLoop loop(clocks);
    MediaRoute route(clocks);
    auto phone = std::make_shared<FakePhone>(loop, clocks);
    phone->route = &route;
    route.attach(phone);

    double end = 0;
    for (const auto& phase : scenario.phases) end += phase.seconds;

    // Capture at 60 Hz: encode a frame whenever a credit is granted.
    std::uint64_t sequence = 0;
    for (int tick = 0; tick < static_cast<int>(end * 60); ++tick) {
        loop.at(tick / 60.0, [&] {
            if (!route.reserveFrame()) return;
            const MediaFrame frame{.generation = 1, .sequence = sequence++, .data = Bytes(100, 0x41)};
            route.send(WireMessage(MessageKind::videoFrame, frame.encode()));
        });
    }
    // Health clock.
    std::optional<int> firstStalled;
    for (int second = 1; second <= static_cast<int>(end); ++second)
        loop.at(second, [&, second] {
            if (!firstStalled && route.isStalled(clocks.uptime())) firstStalled = second;
        });

    double phaseStart = 0;
    for (const auto& phase : scenario.phases) {
        phone->delay = phase.delay;
        loop.at(phaseStart, [&, delay = phase.delay] { phone->delay = delay; });
        loop.runUntil(phaseStart + phase.seconds);
        phaseStart += phase.seconds;
    }

    const auto state = route.snapshot();
    EXPECT_EQ(state.bitrate, scenario.bitrate);
    EXPECT_EQ(state.limit, scenario.limit);
    EXPECT_EQ(firstStalled, scenario.firstStalledTick);
    if (!scenario.phases.back().delay) {
        // Silent phone: the capture loop is held at the credit limit, and the
        // stall is declared only once 6 s have passed since the last acknowledgement.
        EXPECT_EQ(state.count, state.limit);
        EXPECT_FALSE(route.isStalled(phone->lastAcknowledgedAt + 6.0));
        EXPECT_TRUE(route.isStalled(phone->lastAcknowledgedAt + 6.001));
    }
}

INSTANTIATE_TEST_SUITE_P(
    FakePhone, MediaRouteScenario,
    ::testing::Values(
        // ceil(60 × 0.05) + 2 = 5, raised to the minimum 6; +0.5 Mbit/s a second up to the cap.
        Scenario{"fast", {{30, 0.05}}, 16'000'000, 6, std::nullopt},
        // 0.2 s is above the decrease threshold: the bitrate never leaves the floor.
        Scenario{"slow", {{10, 0.2}}, 3'000'000, 8, std::nullopt},
        // At the cap, then slow: ×3/4 every 0.25 s down to the floor within 3 s.
        Scenario{"fastThenSlow", {{30, 0.05}, {3, 0.2}}, 3'000'000, 8, std::nullopt},
        // Acknowledgements stop at 10.5 s, after eleven raises (0.05 s, 1.05 s, ... 10.05 s);
        // stalled at the first health tick more than 6 s after the last one.
        Scenario{"silent", {{10.5, 0.05}, {9.5, std::nullopt}}, 8'500'000, 6, 17}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvia
