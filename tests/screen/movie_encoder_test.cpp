/*
 * Drives a MovieEncoder on top of a fake compressor and checks what comes out: the wire messages,
 * the pictures given up, and the signals that there is room for another picture. A picture goes
 * from encode() to the compressor, whose output returns on the encoder's own queue as messages or
 * as an abandonment, followed by the capacity signal. Tests therefore wait for the capacity count
 * to rise before they read the records, which one mutex guards. The fake can be held, told to
 * fail, and asked what it was given.
 */
#include "screen/encoder/movie_encoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "core/orvia_error.hpp"
#include "core/records/screen_media_frame.hpp"
#include "testing/fake_video_compressor.hpp"

namespace orvia {
namespace {

using ::testing::ElementsAre;

// What the encoder emitted, in order, recorded from its own queue.
class Outputs {
public:
    void message(WireMessage message) {
        std::lock_guard held(mutex_);
        messages_.push_back(std::move(message));
    }
    void abandoned() {
        std::lock_guard held(mutex_);
        ++abandoned_;
    }
    // Notifies under the lock: a waiter that returns may destroy this record
    // at once, so the encoder's queue must be done with it by then.
    void capacity() {
        std::lock_guard held(mutex_);
        ++capacity_;
        changed_.notify_all();
    }
    // Waits until `count` outputs of the compressor have been handled.
    void waitForOutputs(int count) {
        std::unique_lock held(mutex_);
        // The count is a running total, not the number of new outputs. The predicate is tested
        // before sleeping, so an output that was handled before this call is not missed.
        changed_.wait(held, [&] { return capacity_ >= count; });
    }
    // Returns a copy, so that callers can walk the list without the lock while the encoder may
    // still append. kinds(), frames() and formats() read through this method and must not lock as
    // well, because std::mutex is not recursive.
    std::vector<WireMessage> messages() const {
        std::lock_guard held(mutex_);
        return messages_;
    }
    std::vector<MessageKind> kinds() const {
        std::vector<MessageKind> out;
        for (const auto& message : messages()) out.push_back(message.kind);
        return out;
    }
    std::vector<MediaFrame> frames() const {
        std::vector<MediaFrame> out;
        for (const auto& message : messages())
            if (message.kind == MessageKind::videoFrame) out.push_back(MediaFrame::decode(message.body));
        return out;
    }
    std::vector<VideoFormat> formats() const {
        std::vector<VideoFormat> out;
        for (const auto& message : messages())
            if (message.kind == MessageKind::videoFormat) out.push_back(message.decode<VideoFormat>());
        return out;
    }
    int abandonedCount() const {
        std::lock_guard held(mutex_);
        return abandoned_;
    }
    int capacityCount() const {
        std::lock_guard held(mutex_);
        return capacity_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WireMessage> messages_;
    int abandoned_ = 0;
    // Rises once per compressor output, whether it was sent or lost. A picture turned away because
    // another is in flight raises abandoned_ but not this.
    int capacity_ = 0;
};

// Four bytes per pixel with no padding between rows: the default 64 by 48 gives rows of 256 bytes
// and 12,288 bytes in all, zeroed by make_shared. The size differs from the configured 640 by 360
// on purpose of no test; formats report the configured one.
VideoPicture picture(int width = 64, int height = 48) {
    auto pixels = std::make_shared<std::uint8_t[]>(static_cast<std::size_t>(width * height * 4));
    return VideoPicture{width, height, static_cast<std::size_t>(width) * 4, pixels};
}

const Uuid selection = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

class MovieEncoderTest : public ::testing::Test {
protected:
    MovieEncoderTest() {
        auto fake = std::make_unique<FakeVideoCompressor>();
        // The raw pointer has to be taken before the move. The encoder owns the fake from then on,
        // so the pointer is good only while the encoder lives.
        compressor = fake.get();
        encoder = std::make_unique<MovieEncoder>(std::move(fake));
        encoder->setOnFrameAbandoned([this] { outputs.abandoned(); });
        encoder->setOnCapacityAvailable([this] { outputs.capacity(); });
    }

    void configure(VideoCodec codec = VideoCodec::h264, int frameRate = 30) {
        encoder->configure(640, 360, 7, frameRate, codec, "display:1", selection,
                           [this](WireMessage message) { outputs.message(std::move(message)); });
    }

    // Submits one picture and waits until its output has been handled.
    void encodeOne(double time = 1.0) {
        // Read before encode(), because the output may be handled before encode() even returns; a
        // later reading would then wait for an output that never comes. Call this only when the
        // encoder will accept the picture.
        const int before = outputs.capacityCount();
        encoder->encode(picture(), time);
        outputs.waitForOutputs(before + 1);
    }

    std::vector<bool> keyframes() const {
        std::vector<bool> out;
        for (const auto& frame : outputs.frames()) out.push_back(frame.keyframe);
        return out;
    }

    // Declared before the encoder so that it is destroyed after it: the encoder's callbacks write
    // here and may still run while the encoder shuts down.
    Outputs outputs;
    FakeVideoCompressor* compressor = nullptr;
    std::unique_ptr<MovieEncoder> encoder;
};

TEST_F(MovieEncoderTest, FirstOutputIsAFormatThenAKeyframe) {
    // H.264 has two parameter sets (SPS and PPS), HEVC three (VPS, SPS and PPS). Both rounds use
    // the same encoder, so the second also covers configuring over an open session.
    for (const auto& [codec, sets] : {std::pair{VideoCodec::h264, 2u}, std::pair{VideoCodec::hevc, 3u}}) {
        Outputs fresh;
        encoder->configure(640, 360, 7, 30, codec, "display:1", selection,
                           [&](WireMessage message) { fresh.message(std::move(message)); });
        encoder->setOnCapacityAvailable([&] { fresh.capacity(); });
        encoder->encode(picture(), 2.5);
        // Messages are recorded before the capacity signal, so both are there once this returns.
        // The wait also has to finish before `fresh` goes out of scope, since the encoder's
        // callbacks still refer to it.
        fresh.waitForOutputs(1);

        ASSERT_THAT(fresh.kinds(), ElementsAre(MessageKind::videoFormat, MessageKind::videoFrame));
        const VideoFormat format = fresh.formats()[0];
        EXPECT_EQ(format.width, 640);
        EXPECT_EQ(format.height, 360);
        EXPECT_EQ(format.generation, 7u);
        EXPECT_EQ(format.parameterSets.size(), sets);
        EXPECT_EQ(format.framesPerSecond, 30);
        EXPECT_EQ(format.codec, codec);
        EXPECT_EQ(format.sourceID, "display:1");
        EXPECT_EQ(format.selectionID, selection);
        const MediaFrame frame = fresh.frames()[0];
        EXPECT_EQ(frame.generation, 7u);
        EXPECT_EQ(frame.sequence, 0u);
        EXPECT_EQ(frame.timestampNanoseconds, 2'500'000'000u);
        EXPECT_TRUE(frame.keyframe);
        EXPECT_EQ(frame.data.size(), compressor->dataSize);
    }
    const auto opens = compressor->opens();
    // One open per configuration: the fake accepts the first attempt, with low-latency rate
    // control, so there is no second one.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].codec, VideoCodec::hevc);
    EXPECT_EQ(opens[1].width, 640);
    EXPECT_EQ(opens[1].height, 360);
    EXPECT_EQ(opens[1].framesPerSecond, 30);
    EXPECT_EQ(opens[1].bitrate, 10'000'000);
    EXPECT_TRUE(opens[1].lowLatencyRateControl);
    EXPECT_TRUE(encoder->usesLowLatencyRateControl());
    EXPECT_EQ(compressor->closes(), 1);  // the first configuration's session
}

// At 30 frames per second a keyframe is due every 30 pictures. The one requested at picture 10 is
// an extra and does not shift the cadence: the next ones are still 30 and 60, not 40.
TEST_F(MovieEncoderTest, KeyframesFollowTheCadenceAndRequests) {
    configure(VideoCodec::h264, 30);
    for (int i = 0; i < 61; ++i) {
        if (i == 10) encoder->requestKeyframe();
        encodeOne();
    }
    std::vector<bool> expected(61, false);
    for (int forced : {0, 10, 30, 60}) expected[static_cast<std::size_t>(forced)] = true;
    EXPECT_EQ(keyframes(), expected);

    // A fresh format precedes every keyframe and nothing else.
    const auto kinds = outputs.kinds();
    // Counts video frames separately from the message index, because formats lie in between: 61
    // frames and 4 formats make 65 messages.
    std::size_t frame = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] != MessageKind::videoFrame) continue;
        const bool afterFormat = i > 0 && kinds[i - 1] == MessageKind::videoFormat;
        EXPECT_EQ(afterFormat, expected[frame]) << "frame " << frame;
        ++frame;
    }
    EXPECT_EQ(frame, 61u);
    EXPECT_EQ(outputs.frames().back().sequence, 60u);
}

TEST_F(MovieEncoderTest, APictureWhileOneIsCompressedIsAbandonedAtOnce) {
    configure();
    compressor->hold();
    encoder->encode(picture(), 1);
    // Makes sure the first picture has reached the compressor and is stuck there before the second
    // is offered.
    compressor->waitForEncodes(1);
    EXPECT_EQ(encoder->framesInFlight(), 1);

    encoder->encode(picture(), 2);
    // Read without waiting: the abandonment has to be reported by the time encode() returns.
    EXPECT_EQ(outputs.abandonedCount(), 1);
    EXPECT_EQ(encoder->framesInFlight(), 1);

    compressor->release();
    outputs.waitForOutputs(1);
    // The picture must stop counting as in flight before the capacity signal goes out. Otherwise a
    // caller that answers the signal with a new picture could have it turned away.
    EXPECT_EQ(encoder->framesInFlight(), 0);
    encodeOne(3);
    EXPECT_EQ(compressor->encodes().size(), 2u);
    ASSERT_EQ(outputs.frames().size(), 2u);
    // The second frame carries the third picture's time, which shows that the picture from second
    // 2 never entered the stream.
    EXPECT_EQ(outputs.frames()[1].timestampNanoseconds, 3'000'000'000u);
    EXPECT_EQ(outputs.abandonedCount(), 1);
    // Three pictures were offered but only two reached the compressor, and only those signal
    // capacity.
    EXPECT_EQ(outputs.capacityCount(), 2);
}

TEST_F(MovieEncoderTest, TheLargestPayloadIsSent) {
    configure();
    compressor->queueOutcome({.dataSize = MediaFrame::maximumPayloadSize});
    encodeOne();
    ASSERT_EQ(outputs.frames().size(), 1u);
    // The limits are written out as numbers so that a change to the constant shows up here. The
    // whole body is 4 MiB, and 4,194,304 - 4,194,283 leaves 21 bytes for what the frame adds
    // around its data.
    EXPECT_EQ(outputs.frames()[0].data.size(), 4'194'283u);
    EXPECT_EQ(outputs.messages().back().body.size(), 4'194'304u);
    EXPECT_EQ(outputs.abandonedCount(), 0);
}

// A picture that the encoder accepted but could not send is abandoned, and the
// next picture is a keyframe, so that the phone never decodes pictures that
// refer to the lost one.
TEST_F(MovieEncoderTest, ALostPictureIsAbandonedAndTheNextIsAKeyframe) {
    struct Case {
        const char* name;
        FakeVideoCompressor::Outcome outcome;
        bool requestKeyframe;  // the lost picture was a requested keyframe
    };
    const Case cases[] = {
        {"payload over the limit", {.dataSize = MediaFrame::maximumPayloadSize + 1}, false},
        {"empty payload", {.dataSize = 0}, false},
        {"compression error", {.failStatus = -5}, false},
        {"unreadable parameter sets", {.withoutParameterSets = true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs fresh;
        // Configuring anew for each case restarts the sequence and the cadence, so the first
        // picture is a keyframe with number 0 again.
        encoder->configure(640, 360, 3, 30, VideoCodec::h264, std::nullopt, std::nullopt,
                           [&](WireMessage message) { fresh.message(std::move(message)); });
        encoder->setOnFrameAbandoned([&] { fresh.abandoned(); });
        encoder->setOnCapacityAvailable([&] { fresh.capacity(); });
        // The fake's list grows across the cases. In the second case it already holds 4 entries,
        // so the third picture of that case is entry 6.
        const std::size_t before = compressor->encodes().size();

        encoder->encode(picture(), 1);
        fresh.waitForOutputs(1);
        // Parameter sets matter only where a format goes out, which is with a keyframe. The second
        // picture would not be one by cadence, so it is requested, and only after the first output
        // so that the first picture cannot use up the request.
        if (c.requestKeyframe) encoder->requestKeyframe();
        compressor->queueOutcome(c.outcome);
        encoder->encode(picture(), 2);
        // A lost output signals capacity too; without that a caller waiting for room would stall
        // after one failure.
        fresh.waitForOutputs(2);
        EXPECT_EQ(fresh.abandonedCount(), 1);
        EXPECT_EQ(fresh.frames().size(), 1u);
        EXPECT_EQ(fresh.formats().size(), 1u);  // nothing went out for the lost picture

        encoder->encode(picture(), 3);
        fresh.waitForOutputs(3);
        encoder->encode(picture(), 4);
        fresh.waitForOutputs(4);
        const auto encodes = compressor->encodes();
        ASSERT_EQ(encodes.size(), before + 4);
        // The picture after the lost one is forced to be a keyframe, and the one after that is
        // not: the demand is cleared once it has been met.
        EXPECT_TRUE(encodes[before + 2].forceKeyframe);
        EXPECT_FALSE(encodes[before + 3].forceKeyframe);
        const auto frames = fresh.frames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[1].sequence, 1u);  // the number the lost picture would have had
        EXPECT_TRUE(frames[1].keyframe);
        EXPECT_FALSE(frames[2].keyframe);
        EXPECT_THAT(fresh.kinds(), ElementsAre(MessageKind::videoFormat, MessageKind::videoFrame,
                                               MessageKind::videoFormat, MessageKind::videoFrame,
                                               MessageKind::videoFrame));
        EXPECT_EQ(fresh.abandonedCount(), 1);
        EXPECT_EQ(fresh.capacityCount(), 4);
    }
}

TEST_F(MovieEncoderTest, MissingParameterSetsBeforeTheFirstFormatDropThePicture) {
    configure(VideoCodec::hevc);
    compressor->queueOutcome({.withoutParameterSets = true});
    encodeOne();
    // A frame without a format could not be decoded, so neither is sent. The next picture brings
    // both and still gets number 0.
    EXPECT_TRUE(outputs.messages().empty());
    EXPECT_EQ(outputs.abandonedCount(), 1);
    encodeOne();
    EXPECT_THAT(outputs.kinds(), ElementsAre(MessageKind::videoFormat, MessageKind::videoFrame));
    EXPECT_EQ(outputs.frames()[0].sequence, 0u);
}

TEST_F(MovieEncoderTest, PresentationTimesBecomeNanoseconds) {
    configure();
    // Times that do not fit an unsigned 64-bit count become 0. 1e10 seconds is 10^19 nanoseconds,
    // beyond the signed range but below 2^64; 18446744073.709553 seconds reaches 2^64 and is out.
    // The range has to be tested before the conversion, which C++ leaves undefined for such
    // values, infinity and NaN.
    const std::pair<double, std::uint64_t> cases[] = {
        {-1.0, 0},
        {0.0, 0},
        {1.5, 1'500'000'000},
        {1e10, 10'000'000'000'000'000'000u},
        {18446744073.709553, 0},
        {std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [seconds, nanoseconds] : cases) encodeOne(seconds);
    const auto frames = outputs.frames();
    // An unusable time costs the picture its timestamp, not its place in the stream: all seven are
    // sent.
    ASSERT_EQ(frames.size(), std::size(cases));
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].timestampNanoseconds, cases[i].second) << cases[i].first;
}

TEST_F(MovieEncoderTest, TheFrameRateIsKeptWithinOneToSixty) {
    for (const auto& [asked, used] : {std::pair{0, 1}, std::pair{-5, 1}, std::pair{120, 60}, std::pair{24, 24}}) {
        configure(VideoCodec::h264, asked);
        EXPECT_EQ(encoder->frameRate(), used);
        EXPECT_EQ(compressor->opens().back().framesPerSecond, used);
    }
    // At one frame per second every picture is a keyframe.
    configure(VideoCodec::h264, 0);
    encodeOne();
    encodeOne();
    // The loop above only configured and compressed nothing, so entries 0 and 1 are the two
    // pictures just encoded.
    const auto encodes = compressor->encodes();
    EXPECT_TRUE(encodes[0].forceKeyframe);
    EXPECT_TRUE(encodes[1].forceKeyframe);
    EXPECT_EQ(outputs.formats().back().framesPerSecond, 1);
}

TEST_F(MovieEncoderTest, WithoutASessionEveryPictureIsAbandoned) {
    // No wait here: without a session the picture is given up during the call and does not reach
    // the compressor.
    encoder->encode(picture(), 1);
    EXPECT_EQ(outputs.abandonedCount(), 1);

    configure();
    encodeOne();
    encoder->invalidate();
    EXPECT_FALSE(encoder->hasSession());
    EXPECT_FALSE(compressor->isOpen());
    encoder->encode(picture(), 2);
    EXPECT_EQ(outputs.abandonedCount(), 2);
    EXPECT_EQ(outputs.frames().size(), 1u);
    EXPECT_EQ(compressor->encodes().size(), 1u);
}

TEST_F(MovieEncoderTest, InvalidateDeliversPendingPicturesBeforeClosing) {
    configure();
    compressor->hold();
    encoder->encode(picture(), 1);
    compressor->waitForEncodes(1);
    // Runs on its own thread because invalidate() waits for the held picture; called here, it
    // would keep release() from being reached. The result must be the same whichever of the two
    // gets ahead.
    std::thread closing([&] { encoder->invalidate(); });
    compressor->release();
    closing.join();
    EXPECT_EQ(outputs.frames().size(), 1u);  // with the callback of the closed configuration
    EXPECT_EQ(compressor->closes(), 1);
    EXPECT_EQ(encoder->framesInFlight(), 0);
}

TEST_F(MovieEncoderTest, ConfigurationFailuresKeepTheTextsAndLeaveNoSession) {
    using Stage = VideoCompressorError::Stage;
    struct Case {
        // The errors for successive open attempts, in order; attempts beyond the list succeed.
        std::vector<VideoCompressorError> failures;
        // Empty when configure() is expected to succeed.
        std::optional<std::string> error;
        std::size_t attempts;
        // What the encoder reports afterwards. It reflects the last attempt, even when that
        // attempt failed.
        bool lowLatency;
    };
    // Only a failure at the create stage is tried again, without low-latency rate control, and the
    // text then carries the second status. Failures to configure or prepare end after one attempt,
    // and the text for prepare has no status.
    const Case cases[] = {
        {{{Stage::create, -12, ""}}, std::nullopt, 2, false},
        {{{Stage::create, -12, ""}, {Stage::create, -1094995529, ""}},
         "Hardware video encoder unavailable (-1094995529).", 2, false},
        {{{Stage::configure, -22, ""}}, "Encoder configuration failed (-22).", 1, true},
        {{{Stage::prepare, -12, ""}}, "Encoder preparation failed.", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.value_or("retried without low-latency rate control"));
        const std::size_t before = compressor->opens().size();
        compressor->failOpens(c.failures);
        if (c.error) {
            try {
                configure();
                ADD_FAILURE() << "configured";
            } catch (const OrviaError& error) {
                EXPECT_EQ(error.text(), *c.error);
            }
            // The first case left a session open, so this also shows that a failed configuration
            // does not fall back to the earlier session.
            EXPECT_FALSE(encoder->hasSession());
            const int abandoned = outputs.abandonedCount();
            encoder->encode(picture(), 1);
            EXPECT_EQ(outputs.abandonedCount(), abandoned + 1);
        } else {
            configure();
            EXPECT_TRUE(encoder->hasSession());
            EXPECT_FALSE(compressor->opens().back().lowLatencyRateControl);
        }
        EXPECT_EQ(compressor->opens().size() - before, c.attempts);
        EXPECT_EQ(encoder->usesLowLatencyRateControl(), c.lowLatency);
    }
}

// The capture engine turns to H.264 when HEVC fails; the encoder itself
// reports the failure with the status of its second attempt.
TEST_F(MovieEncoderTest, WithoutAnHevcEncoderHevcFailsWithTheStatusAndH264StillOpens) {
    // Refuses each HEVC open with this status, so the retry fails as well, while H.264 is left
    // alone.
    compressor->refuseCodec(VideoCodec::hevc, -1129203192);
    try {
        configure(VideoCodec::hevc);
        ADD_FAILURE() << "configured HEVC";
    } catch (const OrviaError& error) {
        EXPECT_EQ(error.text(), "Hardware video encoder unavailable (-1129203192).");
    }
    EXPECT_FALSE(encoder->hasSession());
    auto opens = compressor->opens();
    ASSERT_EQ(opens.size(), 2u);  // with low-latency rate control, then without
    EXPECT_EQ(opens[0].codec, VideoCodec::hevc);
    EXPECT_EQ(opens[1].codec, VideoCodec::hevc);
    EXPECT_FALSE(opens[1].lowLatencyRateControl);

    configure(VideoCodec::h264);
    encodeOne();
    // The fallback belonged to the failed HEVC configuration; a new one starts with low-latency
    // rate control again.
    EXPECT_TRUE(encoder->usesLowLatencyRateControl());
    ASSERT_EQ(outputs.formats().size(), 1u);
    EXPECT_EQ(outputs.formats()[0].codec, VideoCodec::h264);
    EXPECT_EQ(outputs.formats()[0].parameterSets.size(), 2u);
    EXPECT_EQ(outputs.frames().size(), 1u);
}

// The compressor gets its output back picture after picture, so that it
// refills the memory of the last payload instead of allocating anew.
TEST_F(MovieEncoderTest, TheCompressorRefillsTheSameOutput) {
    configure();
    encodeOne();
    encodeOne();
    const auto encodes = compressor->encodes();
    ASSERT_EQ(encodes.size(), 2u);
    EXPECT_GE(encodes[1].outputCapacity, compressor->dataSize);
    // The size must be exact as well: refilling replaces the earlier payload and does not append
    // to it.
    EXPECT_EQ(outputs.frames().at(1).data.size(), compressor->dataSize);
}

TEST_F(MovieEncoderTest, BitrateChangesApplyBetweenPictures) {
    EXPECT_FALSE(encoder->setAverageBitrate(6'000'000));  // no session
    configure();
    EXPECT_FALSE(encoder->setAverageBitrate(10'000'000));  // unchanged
    // Neither call above got as far as the compressor: the encoder settles a missing session and
    // an unchanged rate by itself.
    EXPECT_TRUE(compressor->bitrateRequests().empty());

    encodeOne();
    EXPECT_TRUE(encoder->setAverageBitrate(6'000'000));
    EXPECT_EQ(encoder->currentBitrate(), 6'000'000);
    encodeOne();

    compressor->refuseBitrates(true);
    EXPECT_FALSE(encoder->setAverageBitrate(4'000'000));
    // A refused change leaves the old rate as the current one, so the reported value stays what
    // the compressor really uses.
    EXPECT_EQ(encoder->currentBitrate(), 6'000'000);
    encodeOne();

    const auto encodes = compressor->encodes();
    ASSERT_EQ(encodes.size(), 3u);
    EXPECT_EQ(encodes[0].bitrate, 10'000'000);
    EXPECT_EQ(encodes[1].bitrate, 6'000'000);
    EXPECT_EQ(encodes[2].bitrate, 6'000'000);
    // The refused 4,000,000 is listed too, because the fake records what it was asked, not what it
    // accepted.
    EXPECT_THAT(compressor->bitrateRequests(), ElementsAre(6'000'000, 4'000'000));

    configure();
    // A new configuration computes its rate afresh; the 6,000,000 set earlier does not carry over.
    EXPECT_EQ(encoder->currentBitrate(), 10'000'000);
}

}  // namespace
}  // namespace orvia
