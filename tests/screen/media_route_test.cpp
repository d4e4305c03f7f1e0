/*
 * Checks the flow control between an encoder and the channel that carries its frames. A frame
 * first reserves a credit and is then sent and tracked by generation and sequence; its
 * acknowledgement frees the credit, gives a latency sample and may raise the bitrate and the
 * credit limit. The route accepts acknowledgements only under the id of the attached sink. Time
 * moves only when a test advances the virtual clocks, so latencies, stall limits and log lines
 * have exact expected values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "core/records/screen_media_frame.hpp"
#include "screen/route/media_route.hpp"
#include "screen/route/media_route_diagnostics.hpp"

namespace orvia {
namespace {

// Keeps sent messages in order. The hook runs inside send, before the message is stored, so a test
// can call back into the route at that moment.
class RecordingSink final : public MediaSink {
public:
    Uuid id() const override { return id_; }
    void send(WireMessage message) override {
        if (duringSend) duringSend();
        sent.push_back(std::move(message));
    }

    Uuid id_ = Uuid::random();
    std::vector<WireMessage> sent;
    std::function<void()> duringSend;
};

// The payload must not be empty for the route to track the frame, hence a default of 10 bytes.
WireMessage frameMessage(std::uint32_t generation, std::uint64_t sequence, std::size_t payload = 10) {
    const MediaFrame frame{.generation = generation, .sequence = sequence, .data = Bytes(payload, 0x11)};
    return WireMessage(MessageKind::videoFrame, frame.encode());
}

class MediaRouteTest : public ::testing::Test {
protected:
    // The callback is set before attaching, so a notification from attach would be counted. The
    // totals in the tests match the number of acknowledge calls alone.
    MediaRouteTest() {
        route.setOnCapacity([this] { ++capacityCalls; });
        route.attach(sink);
    }

    // Reserves, sends and returns the key of one frame.
    VideoAcknowledgement sendFrame(std::uint32_t generation, std::uint64_t sequence) {
        // Reserving comes first because send itself does not ask for a credit. A refused credit is
        // reported as a failure, but the frame is still sent.
        EXPECT_TRUE(route.reserveFrame());
        route.send(frameMessage(generation, sequence));
        return {generation, sequence};
    }

    VirtualClocks clocks{Date{700'000'000.0}, 100.0, 100.0};
    MediaRoute route{clocks};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    int capacityCalls = 0;
};

TEST(MediaRouteDetached, DropsRefusesAndRejects) {
    VirtualClocks clocks{Date{700'000'000.0}, 100.0, 100.0};
    MediaRoute route(clocks);
    int capacityCalls = 0;
    route.setOnCapacity([&] { ++capacityCalls; });
    // Dropped without being tracked, as there is no sink. That is why the stall check stays false
    // even at a far later time: nothing is waited for.
    route.send(frameMessage(1, 0));
    EXPECT_FALSE(route.reserveFrame());
    EXPECT_FALSE(route.acknowledge({1, 0}, Uuid::random()));
    // The one notification comes from the rejected acknowledgement; a false result does not
    // suppress it.
    EXPECT_EQ(capacityCalls, 1);
    EXPECT_EQ(route.snapshot().unacknowledged, 0u);
    EXPECT_EQ(route.currentBitrate(), 3'000'000);
    EXPECT_FALSE(route.isStalled(1e6));
}

TEST_F(MediaRouteTest, TwoCreditsBeforeTheFirstAcknowledgement) {
    EXPECT_TRUE(route.reserveFrame());
    EXPECT_TRUE(route.reserveFrame());
    EXPECT_FALSE(route.reserveFrame());
    // Hands back a credit whose frame was not sent, which makes room for exactly one more.
    route.releaseFrame();
    EXPECT_TRUE(route.reserveFrame());
    EXPECT_FALSE(route.reserveFrame());
}

TEST_F(MediaRouteTest, SendsEveryMessageAndTracksOnlyDecodableFrames) {
    const WireMessage format(MessageKind::videoFormat, toBytes(R"({"width":1})"));
    const WireMessage broken(MessageKind::videoFrame, Bytes(21, 0));  // no payload
    // Passed on unchanged although it cannot be decoded. It gets no tracking entry, since no
    // acknowledgement could be matched to it.
    route.send(format);
    route.send(broken);
    route.send(frameMessage(4, 0));
    ASSERT_EQ(sink->sent.size(), 3u);
    EXPECT_EQ(sink->sent[0], format);
    EXPECT_EQ(sink->sent[1], broken);
    EXPECT_EQ(route.snapshot().unacknowledged, 1u);
    EXPECT_TRUE(route.acknowledge({4, 0}, sink->id()));
    EXPECT_EQ(route.snapshot().unacknowledged, 0u);
}

TEST_F(MediaRouteTest, LatencyIsSmoothedAfterTheFirstSample) {
    auto first = sendFrame(1, 0);
    // Steps such as 0.25 and 0.125 are exact in binary, which allows plain equality on the first
    // sample.
    clocks.advance(0.25);
    ASSERT_TRUE(route.acknowledge(first, sink->id()));
    EXPECT_EQ(route.snapshot().latency, 0.25);
    EXPECT_EQ(route.snapshot().limit, 8);  // ceil(60 × 0.25) + 2, capped

    auto second = sendFrame(1, 1);
    clocks.advance(0.125);
    ASSERT_TRUE(route.acknowledge(second, sink->id()));
    // The new sample weighs a tenth: 0.0125 + 0.225 = 0.2375.
    EXPECT_DOUBLE_EQ(route.snapshot().latency, 0.1 * 0.125 + 0.9 * 0.25);
    EXPECT_EQ(capacityCalls, 2);
}

TEST_F(MediaRouteTest, ZeroRoundTripLeavesNoSample) {
    auto first = sendFrame(1, 0);
    ASSERT_TRUE(route.acknowledge(first, sink->id()));
    // Zero also stands for having no sample, so the next round trip is taken whole as 0.03125 and
    // not blended down to a tenth of that. The limit still leaves its starting value of 2: ceil(0)
    // + 2 is raised to the minimum of 6.
    EXPECT_EQ(route.snapshot().latency, 0);
    EXPECT_EQ(route.snapshot().limit, 6);
    auto second = sendFrame(1, 1);
    clocks.advance(0.03125);
    ASSERT_TRUE(route.acknowledge(second, sink->id()));
    EXPECT_EQ(route.snapshot().latency, 0.03125);
}

TEST_F(MediaRouteTest, UnknownAndRepeatedAcknowledgementsChangeNothing) {
    auto frame = sendFrame(1, 0);
    clocks.advance(0.1);
    const auto before = route.snapshot();
    // True means that the sender is the attached channel, not that a frame matched. An unknown key
    // still notifies, but it adds no sample and leaves the limit at 2.
    EXPECT_TRUE(route.acknowledge({1, 7}, sink->id()));
    EXPECT_TRUE(route.acknowledge({0, 0}, sink->id()));
    const auto after = route.snapshot();
    EXPECT_EQ(after.count, before.count);
    EXPECT_EQ(after.limit, 2);
    EXPECT_EQ(after.latency, 0);
    EXPECT_EQ(capacityCalls, 2);

    EXPECT_TRUE(route.acknowledge(frame, sink->id()));
    const auto latency = route.snapshot().latency;
    clocks.advance(0.1);
    // The first acknowledgement removed the key, so the repeat has no send time to measure from
    // and the extra 0.1 s does not enter the latency.
    EXPECT_TRUE(route.acknowledge(frame, sink->id()));
    EXPECT_EQ(route.snapshot().latency, latency);
    EXPECT_EQ(capacityCalls, 4);
}

TEST_F(MediaRouteTest, ResetKeepsBitrateAndLatencyAttachDoesNot) {
    // Two quick acknowledgements a second apart raise the bitrate twice.
    for (std::uint64_t i = 0; i < 2; ++i) {
        auto frame = sendFrame(1, i);
        clocks.advance(0.02);
        route.acknowledge(frame, sink->id());
        clocks.advance(1.0);
    }
    // Left unacknowledged so that the reset has frames in flight to drop.
    sendFrame(1, 2);
    sendFrame(1, 3);
    auto before = route.snapshot();
    // The acknowledgements come at 100.02 and 101.04, and each adds 500,000 to the starting
    // 3,000,000. For the limit, ceil(60 × 0.02) + 2 = 4 is raised to 6.
    ASSERT_EQ(before.bitrate, 4'000'000);
    ASSERT_EQ(before.limit, 6);
    ASSERT_EQ(before.unacknowledged, 2u);

    // Forgets credits and frames in flight but keeps what was learned about the link. The limit
    // falls back to 2 despite the known latency, until a new frame is acknowledged.
    route.reset();
    auto after = route.snapshot();
    EXPECT_EQ(after.bitrate, 4'000'000);
    EXPECT_EQ(after.latency, before.latency);
    EXPECT_EQ(after.limit, 2);
    EXPECT_EQ(after.count, 0);
    EXPECT_EQ(after.unacknowledged, 0u);
    EXPECT_FALSE(route.isStalled(clocks.uptime() + 100));  // dropped frames are not waited for
    EXPECT_TRUE(route.acknowledge({1, 2}, sink->id()));  // out of date: ignored
    EXPECT_EQ(route.snapshot().latency, before.latency);

    // Even the same sink counts as a new connection, so bitrate and latency start over.
    route.attach(sink);
    after = route.snapshot();
    EXPECT_EQ(after.bitrate, 3'000'000);
    EXPECT_EQ(after.latency, 0);
    EXPECT_EQ(after.limit, 2);
}

TEST_F(MediaRouteTest, ReleaseNeverDropsBelowFramesInFlight) {
    sendFrame(1, 0);
    ASSERT_TRUE(route.reserveFrame());
    // One frame is in flight and one credit is only reserved, so the count goes from 2 to 1. The
    // second release must stop there, or the sender could exceed the limit while a frame is still
    // out.
    route.releaseFrame();
    route.releaseFrame();
    EXPECT_EQ(route.snapshot().count, 1);
}

TEST_F(MediaRouteTest, AcknowledgementsFromAnotherChannelAreForeign) {
    auto frame = sendFrame(1, 0);
    // The key is right but the id is not, so the frame stays tracked and its credit stays taken.
    EXPECT_FALSE(route.acknowledge(frame, Uuid::random()));
    EXPECT_EQ(route.snapshot().unacknowledged, 1u);

    auto next = std::make_shared<RecordingSink>();
    route.attach(next);  // a connection switch
    EXPECT_FALSE(route.acknowledge(frame, sink->id()));
    // Both rejected acknowledgements notified; the switch of sink did not.
    EXPECT_EQ(capacityCalls, 2);
    route.attach(nullptr);
    EXPECT_FALSE(route.acknowledge(frame, next->id()));
    EXPECT_FALSE(route.reserveFrame());
}

TEST_F(MediaRouteTest, AcknowledgementBodiesOnTheChannelQueue) {
    auto frame = sendFrame(3, 9);
    clocks.advance(0.0625);
    // Nullopt is success and a string is the error. The repeated body below also succeeds, as a
    // duplicate from the right channel is not an error.
    EXPECT_EQ(route.receiveAcknowledgement(toBytes(R"({"generation":3,"sequence":9})"), sink->id()), std::nullopt);
    EXPECT_EQ(route.snapshot().latency, 0.0625);
    EXPECT_EQ(route.receiveAcknowledgement(toBytes(R"({"generation":3,"sequence":9})"), sink->id()), std::nullopt);

    // Covers text that is not JSON, a wrong top-level type, an absent field, a negative number and
    // a number given as a string. All get the same message.
    for (const char* body : {"", "{", "[]", R"({"generation":3})", R"({"generation":-3,"sequence":1})",
                             R"({"generation":3,"sequence":"1"})"})
        EXPECT_EQ(route.receiveAcknowledgement(toBytes(body), sink->id()), "Invalid video acknowledgement") << body;
    EXPECT_EQ(route.receiveAcknowledgement(toBytes(R"({"generation":3,"sequence":9})"), Uuid::random()),
              "Invalid video session");
    (void)frame;
}

TEST_F(MediaRouteTest, StallAfterSixSecondsWithoutProgress) {
    sendFrame(1, 0);
    const double sentAt = clocks.uptime();
    // Exactly 6 s is still allowed. With no acknowledgement yet, the time runs from the send.
    EXPECT_FALSE(route.isStalled(sentAt + 6.0));
    EXPECT_TRUE(route.isStalled(sentAt + 6.001));
}

TEST_F(MediaRouteTest, LockIsFreeWhileSendingAndNotifying) {
    std::int64_t seenInSend = 0;
    std::int64_t seenInCapacity = 0;
    // Both hooks call back into the route, which would hang on a plain mutex held during the call.
    // The variables start at 0, so the expected values also prove that the hooks ran.
    sink->duringSend = [&] { seenInSend = route.currentBitrate(); };
    route.setOnCapacity([&] { seenInCapacity = route.snapshot().limit; });
    auto frame = sendFrame(1, 0);
    route.acknowledge(frame, sink->id());
    EXPECT_EQ(seenInSend, 3'000'000);
    // The limit was 2 before the acknowledgement, so seeing 6 shows that the state is updated
    // before the callback runs.
    EXPECT_EQ(seenInCapacity, 6);
}

TEST(MediaRouteDiagnostics, TransportAndReceiverLines) {
    VirtualClocks clocks{Date{700'000'000.0}, 12.5, 12.5};
    std::vector<std::string> lines;
    MediaRoute route(clocks, [&](const std::string& line) { lines.push_back(line); });
    auto sink = std::make_shared<RecordingSink>();
    route.attach(sink);

    // A frame every 1/64 s, each acknowledged 3/64 s after it is sent, for 5 s.
    std::uint64_t sequence = 0;
    // First in, first out is enough because all frames share one delay, so the front entry is the
    // earliest due.
    std::vector<std::pair<double, VideoAcknowledgement>> due;
    for (int tick = 0; tick < 320; ++tick) {
        // Acknowledgements go before the send in each tick, so a credit freed now can be used at
        // once. At tick 3 frame 0 is acknowledged and frame 2 leaves at the same time, 12.546875.
        while (!due.empty() && due.front().first <= clocks.uptime() + 1e-9) {
            route.acknowledge(due.front().second, sink->id());
            due.erase(due.begin());
        }
        if (route.reserveFrame()) {
            route.send(frameMessage(2, sequence, sequence == 1 ? 1 : 1234));
            due.emplace_back(clocks.uptime() + 0.046875, VideoAcknowledgement{2, sequence});
            ++sequence;
        }
        // Tick 128 is 2 s after the start, so at 14.5. It is sent without a credit, and its
        // sequence begins again at 0.
        if (tick == 128) route.send(frameMessage(3, 0, 7));  // a new encoder configuration
        clocks.advance(0.015625);
    }
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Orvia transport: frame 0, 1234 bytes at 12.5");
    EXPECT_EQ(lines[1], "Orvia transport: frame 1, 1 bytes at 12.515625");
    // The third frame waits for the first acknowledgement: two credits until then.
    EXPECT_EQ(lines[2], "Orvia transport: frame 2, 1234 bytes at 12.546875");
    int transport = 0;
    std::vector<std::string> receiver;
    for (const auto& line : lines) {
        if (line.starts_with("Orvia transport: ")) ++transport;
        if (line.starts_with("Orvia receiver: ")) receiver.push_back(line);
    }
    // Hundreds of frames were sent, but only the first three of generation 2 and the one of
    // generation 3 are logged.
    EXPECT_EQ(transport, 4);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Orvia transport: frame 0, 7 bytes at 14.5"), lines.end());
    // Lines at the first acknowledgement 2 s after attaching (14.5) and 2 s after that (16.5):
    // 125 acknowledgements from 12.546875 on, then one per tick; the bitrate has risen once
    // a second since 12.546875; three frames in flight, two after each acknowledgement.
    ASSERT_EQ(receiver.size(), 2u);
    // Tick 2 sent nothing, so tick 5 has no acknowledgement, which leaves 125 in 2 s, or 62.5 a
    // second. The raises at 12.546875 and 13.546875 give 4,000,000. The delay of 46.875 ms rounds
    // to 47, and ceil(2.8125) + 2 = 5 is raised to 6.
    EXPECT_EQ(receiver[0],
              "Orvia receiver: 62.5 renderer handoffs/sec, 47 ms feedback, 4000000 bps, 2 outstanding / 6 capacity");
    // With one acknowledgement per tick, 128 in 2 s make 64.0. Two more raises, at 14.546875 and
    // 15.546875, bring the bitrate to 5,000,000.
    EXPECT_EQ(receiver[1],
              "Orvia receiver: 64.0 renderer handoffs/sec, 47 ms feedback, 5000000 bps, 2 outstanding / 6 capacity");
}

TEST(MediaRouteDiagnostics, LineFormats) {
    // The rate is rounded to one decimal and the latency to whole milliseconds: 59.96 becomes 60.0
    // and 41.6 becomes 42.
    EXPECT_EQ(mediaDiagnostics::receiverLine(59.96, 41.6, 16'000'000, 3, 8),
              "Orvia receiver: 60.0 renderer handoffs/sec, 42 ms feedback, 16000000 bps, 3 outstanding / 8 capacity");
    // A whole number of seconds keeps its .0, while the sum below prints all the digits needed to
    // read back the same double.
    EXPECT_EQ(mediaDiagnostics::transportLine(2, 0, 3600.0), "Orvia transport: frame 2, 0 bytes at 3600.0");
    EXPECT_EQ(mediaDiagnostics::transportLine(0, 5, 0.1 + 0.2), "Orvia transport: frame 0, 5 bytes at 0.30000000000000004");
}

}  // namespace
}  // namespace orvia
