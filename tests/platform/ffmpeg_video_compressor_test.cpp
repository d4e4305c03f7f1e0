// The FFmpeg video compressor behind the movie encoder, judged by independent
// readers: ffprobe and ffmpeg decode the stream rebuilt from the emitted
// `videoFormat` and `videoFrame` messages.
#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

extern "C" {
#include <libavutil/error.h>
}

#include "core/orvia_error.hpp"
#include "core/records/screen_media_frame.hpp"
#include "platform/ffmpeg/annex_b.hpp"
#include "screen/encoder/movie_encoder.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/video_stream.hpp"

// libx264 keeps a few small allocations of every encoder it opens (parameter
// strings) until the process ends; the leak checker of the sanitizer build is
// told to ignore that library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx264.so\n"; }

namespace orvia {
namespace {

// Returns what the command wrote to standard output, and whether it exited with status 0. Standard
// error is not captured unless the command itself redirects it with `2>&1`. A pipe that cannot be
// opened counts as a failed command without output.
std::pair<std::string, bool> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", false};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    return {output, ::pclose(pipe) == 0};
}

// A test card that moves: a diagonal gradient with a bright box sliding right.
VideoPicture testCard(int width, int height, int index) {
    // Four bytes a pixel and no padding between rows, so the whole buffer can be compared byte for
    // byte with raw bgra output.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    auto pixels = std::make_shared<std::uint8_t[]>(stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4];
            // The box is 48 pixels wide and moves 6 pixels an index. At width 320, index 3 covers
            // columns 18 to 65. It is cut off at the right edge, not wrapped: index 53 starts at
            // 318 and shows two columns.
            const bool box = x >= (index * 6) % width && x < (index * 6) % width + 48 && y >= 64 && y < 128;
            p[0] = box ? 240 : static_cast<std::uint8_t>(x * 255 / width);   // blue
            p[1] = box ? 240 : static_cast<std::uint8_t>(y * 255 / height);  // green
            // Red rises by 3 an index and wraps in the cast: index 71 gives 253, index 72 gives
            // 256, stored as 0.
            p[2] = box ? 240 : static_cast<std::uint8_t>(40 + index * 3);    // red
            p[3] = 255;
        }
    }
    return VideoPicture{width, height, stride, pixels};
}

// Gathers what the encoder's callbacks deliver. The mutex guards every field, so callbacks may run
// on another thread than the test that waits and reads.
class Collector {
public:
    void message(WireMessage message) {
        std::lock_guard held(mutex_);
        messages_.push_back(std::move(message));
    }
    void output() {
        {
            // The inner scope releases the mutex before the notification, so a woken waiter does
            // not run straight into a lock still held here.
            std::lock_guard held(mutex_);
            ++outputs_;
        }
        changed_.notify_all();
    }
    void abandoned() {
        std::lock_guard held(mutex_);
        ++abandoned_;
    }
    // The count is a total since the collector was made, not since the last wait. The predicate
    // also covers outputs that arrived before the call. There is no time limit: an output that
    // never comes keeps the test waiting.
    void waitForOutputs(int count) {
        std::unique_lock held(mutex_);
        changed_.wait(held, [&] { return outputs_ >= count; });
    }
    // Hands out a copy made under the lock, so callers can iterate while further messages arrive.
    std::vector<WireMessage> messages() const {
        std::lock_guard held(mutex_);
        return messages_;
    }
    int abandonedCount() const {
        std::lock_guard held(mutex_);
        return abandoned_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WireMessage> messages_;
    int outputs_ = 0;
    int abandoned_ = 0;
};

// The Annex B elementary stream that the messages describe.
Bytes annexB(const std::vector<WireMessage>& messages) {
    // A malformed stream is recorded as a test failure, but the bytes are still returned, so the
    // caller's own checks run too.
    auto stream = testing::annexBStream(messages);
    EXPECT_TRUE(stream.wellFormed);
    return std::move(stream.bytes);
}

// Connects a MovieEncoder that runs the FFmpeg compressor to a Collector. Tests configure, encode
// and wait for outputs, then rebuild the stream from the collected messages and let the command
// line tools judge it.
class FfmpegVideoCompressorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here returns before the callbacks are set, and GoogleTest then does not run the
        // test body.
        if (!run("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null").second)
            GTEST_SKIP() << "ffmpeg and ffprobe not installed";
        // The capacity callback is what the tests count as a finished output; waitForOutputs
        // depends on it being set before the first encode.
        encoder.setOnCapacityAvailable([this] { collector.output(); });
        encoder.setOnFrameAbandoned([this] { collector.abandoned(); });
    }

    void configure(int width, int height) {
        encoder.configure(width, height, 1, 30, VideoCodec::h264, "display:1", std::nullopt,
                          [this](WireMessage message) { collector.message(std::move(message)); });
    }

    // Encodes `count` test cards one at a time, each after the previous output.
    void encodeCards(int first, int count, int width, int height) {
        // The index serves as picture number, timestamp and expected total at once: card 30 is
        // stamped 1.0 s and waits for 31 outputs. A second call must therefore start where the
        // previous one ended, as in (0, 30) followed by (30, 30).
        for (int i = first; i < first + count; ++i) {
            encoder.encode(testCard(width, height, i), i / 30.0);
            collector.waitForOutputs(i + 1);
        }
    }

    // Writes everything collected so far. The unnamed ofstream is destroyed at the end of its
    // statement, so the file is flushed and closed before its path goes to ffmpeg.
    std::string writeStream() {
        const std::string file = (folder / "stream.h264").string();
        const Bytes stream = annexB(collector.messages());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        return file;
    }

    // Frames keep the order in which their messages arrived; format messages are left out.
    std::vector<MediaFrame> frames() const {
        std::vector<MediaFrame> out;
        for (const auto& message : collector.messages())
            if (message.kind == MessageKind::videoFrame) out.push_back(MediaFrame::decode(message.body));
        return out;
    }

    // Members are destroyed in reverse order, so the encoder goes before the collector that its
    // callbacks use. `folder` is initialised from `temporary_` and has to stay below it.
    Collector collector;
    MovieEncoder encoder{std::make_unique<FfmpegVideoCompressor>()};
    testing::TemporaryFolder temporary_{"orvia-video"};
    std::filesystem::path folder = temporary_.path();
};

TEST_F(FfmpegVideoCompressorTest, TheStreamDecodesWithKeyframesExactlyWhereForced) {
    configure(320, 240);
    for (int i = 0; i < 30; ++i) {
        // The request comes before picture 15 is encoded, and picture 14 is already out because of
        // the wait, so the keyframe can only land on 15.
        if (i == 15) encoder.requestKeyframe();
        encoder.encode(testCard(320, 240, i), i / 30.0);
        collector.waitForOutputs(i + 1);
    }
    encoder.invalidate();
    EXPECT_EQ(collector.abandonedCount(), 0);

    // Parameter sets travel only in formats, SPS and PPS, and no frame
    // carries one.
    int formats = 0;
    for (const auto& message : collector.messages()) {
        if (message.kind != MessageKind::videoFormat) continue;
        ++formats;
        const VideoFormat format = message.decode<VideoFormat>();
        EXPECT_EQ(format.parameterSets.size(), 2u);
        EXPECT_EQ(format.codec, VideoCodec::h264);
    }
    // Two formats for two keyframes, pictures 0 and 15.
    EXPECT_EQ(formats, 2);
    for (const auto& frame : frames()) {
        // Each frame is converted alone, with no format message before it, so a parameter set
        // found here must have come from the frame itself.
        Bytes annexFrame = annexB({WireMessage(MessageKind::videoFrame, frame.encode())});
        for (const auto unit : ffmpeg::splitAnnexB(annexFrame)) {
            // The low five bits of an H.264 unit's first byte are its type: 0x67 & 0x1f is 7, an
            // SPS, and 0x68 gives 8, a PPS.
            const int type = unit[0] & 0x1f;
            EXPECT_TRUE(type != 7 && type != 8) << type;
        }
    }

    const std::string file = writeStream();
    // ffmpeg can report decoding errors and still exit with 0, so its messages are captured as
    // well and must be empty.
    const auto decoded = run("ffmpeg -v error -i " + file + " -f null - 2>&1");
    EXPECT_TRUE(decoded.second);
    EXPECT_EQ(decoded.first, "");

    // Standard error is left out of this capture, since the output is parsed as JSON.
    const auto probe = run("ffprobe -v error -show_entries stream=codec_name,width,height:frame=key_frame,pict_type "
                           "-of json " + file);
    ASSERT_TRUE(probe.second) << probe.first;
    const auto report = nlohmann::json::parse(probe.first);
    EXPECT_EQ(report["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(report["streams"][0]["width"], 320);
    EXPECT_EQ(report["streams"][0]["height"], 240);
    const auto& decodedFrames = report["frames"];
    ASSERT_EQ(decodedFrames.size(), 30u);
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) {
        const bool forced = i == 0 || i == 15;
        EXPECT_EQ(decodedFrames[i]["key_frame"], forced ? 1 : 0) << "frame " << i;
        EXPECT_EQ(decodedFrames[i]["pict_type"], forced ? "I" : "P") << "frame " << i;
        EXPECT_EQ(sent[i].keyframe, forced) << "frame " << i;
        EXPECT_EQ(sent[i].sequence, i);
    }
}

TEST_F(FfmpegVideoCompressorTest, DecodedPicturesMatchTheCapturedColours) {
    configure(320, 240);
    encoder.encode(testCard(320, 240, 3), 0);
    collector.waitForOutputs(1);
    encoder.invalidate();
    const std::string file = writeStream();
    const std::string raw = (folder / "picture.bgra").string();
    // Asking for bgra gives the byte order of testCard, so both buffers can be compared index by
    // index.
    ASSERT_TRUE(run("ffmpeg -v error -i " + file + " -frames:v 1 -f rawvideo -pix_fmt bgra " + raw + " 2>&1").second);

    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const VideoPicture card = testCard(320, 240, 3);
    // 320 * 4 * 240 = 307200 bytes. This must stop the test on a mismatch, because the loop below
    // indexes the card by the size of the decoded picture.
    ASSERT_EQ(pixels.size(), card.bytesPerRow * 240);
    double difference = 0;
    int channels = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Every fourth byte is alpha, which the H.264 stream does not carry, so it is left out of
        // the mean.
        if (i % 4 == 3) continue;
        // The cast to an unsigned byte comes first because char may be signed: 240 would otherwise
        // be read as -16 and count as a huge error.
        difference += std::abs(static_cast<int>(static_cast<std::uint8_t>(pixels[i])) - card.pixels[i]);
        ++channels;
    }
    EXPECT_LT(difference / channels, 4.0);  // mean error per channel, of 255
}

TEST_F(FfmpegVideoCompressorTest, ALowerBitrateShrinksTheFramesAndTheStreamStillDecodes) {
    configure(640, 480);
    encodeCards(0, 30, 640, 480);
    // The bitrate changes within a running session; the second batch continues the picture numbers
    // and does not configure again.
    EXPECT_TRUE(encoder.setAverageBitrate(200'000));
    encodeCards(30, 30, 640, 480);
    encoder.invalidate();

    const auto sent = frames();
    ASSERT_EQ(sent.size(), 60u);
    std::size_t before = 0;
    std::size_t after = 0;
    // Each sum covers twenty frames and leaves out the first ten of its half. That drops the large
    // first keyframe from one side and gives the rate control time to settle on the other.
    for (std::size_t i = 10; i < 30; ++i) before += sent[i].data.size();
    for (std::size_t i = 40; i < 60; ++i) after += sent[i].data.size();
    // The later frames must take less than a third of the bytes: 60000 before would need fewer
    // than 20000 after.
    EXPECT_LT(after * 3, before) << before << " bytes before, " << after << " after";

    const auto decoded = run("ffmpeg -v error -i " + writeStream() + " -f null - 2>&1");
    EXPECT_TRUE(decoded.second);
    EXPECT_EQ(decoded.first, "");
}

// No hardware HEVC encoder is driven here: an HEVC configuration fails as on a
// computer without one, and H.264, to which the capture engine then turns,
// opens on the same encoder.
TEST_F(FfmpegVideoCompressorTest, HevcFailsAsWithoutAHardwareEncoderAndH264Follows) {
    try {
        encoder.configure(320, 240, 1, 30, VideoCodec::hevc, "display:1", std::nullopt,
                          [this](WireMessage message) { collector.message(std::move(message)); });
        // Reached only if configure did not throw, so a configuration that succeeds fails the
        // test.
        ADD_FAILURE() << "configured HEVC";
    } catch (const OrviaError& error) {
        // The text carries FFmpeg's own status number, which ties the failure to a missing encoder
        // and not to some other refusal.
        EXPECT_EQ(error.text(), "Hardware video encoder unavailable (" + std::to_string(AVERROR_ENCODER_NOT_FOUND) + ").");
    }
    EXPECT_FALSE(encoder.hasSession());

    configure(320, 240);
    // Starting at 0 is right although configure was called twice: the failed attempt produced no
    // output to count.
    encodeCards(0, 2, 320, 240);
    encoder.invalidate();
    const auto messages = collector.messages();
    ASSERT_FALSE(messages.empty());
    // The very first message is an H.264 format, so the failed HEVC attempt emitted nothing before
    // it.
    EXPECT_EQ(messages[0].decode<VideoFormat>().codec, VideoCodec::h264);
    EXPECT_EQ(frames().size(), 2u);
}

// The encoder keeps no keyframe cadence and cuts no scene of its own: only
// the first picture is a keyframe, also past the encoder's usual keyframe
// interval of 250 pictures and across a complete change of picture.
TEST(FfmpegVideoCompressor, KeyframesComeOnlyWhereForced) {
    // Drives the compressor directly: encode has filled `out` when it returns, so no collector or
    // waiting is needed.
    FfmpegVideoCompressor compressor;
    compressor.open({VideoCodec::h264, 160, 96, 60, 1'000'000, true});
    CompressedPicture out;
    std::vector<int> keyframes;
    for (int i = 0; i < 300; ++i) {
        VideoPicture picture = testCard(160, 96, i);
        if (i >= 150) {  // another scene: an inverted, shifted card
            auto pixels = std::make_shared<std::uint8_t[]>(picture.bytesPerRow * 96);
            // Inverts every byte and shifts the picture by 37 whole pixels, wrapping at the end of
            // the buffer. Moving by a multiple of 4 keeps each colour channel in its place.
            for (std::size_t b = 0; b < picture.bytesPerRow * 96; ++b)
                pixels[b] = static_cast<std::uint8_t>(255 - picture.pixels[(b + 4 * 37) % (picture.bytesPerRow * 96)]);
            picture.pixels = pixels;
        }
        // Only picture 280 is forced. It lies past both the scene change at 150 and the interval
        // of 250, so a keyframe at either of those would show up as an extra entry.
        compressor.encode(picture, i == 280, out);
        if (out.keyframe) keyframes.push_back(i);
    }
    EXPECT_EQ(keyframes, (std::vector<int>{0, 280}));
}

// The captured pixels go back once converted, before the encoder compresses:
// when they are let go the output still holds the previous picture, and the
// picture compressed afterwards is the one that was read.
TEST(FfmpegVideoCompressor, LetsGoOfThePixelsBeforeCompressing) {
    FfmpegVideoCompressor compressor;
    compressor.open({VideoCodec::h264, 160, 96, 60, 1'000'000, true});
    CompressedPicture out;
    compressor.encode(testCard(160, 96, 0), false, out);
    // A copy, because the second encode writes into the same `out`.
    const Bytes previous = out.data;
    ASSERT_FALSE(previous.empty());

    const VideoPicture card = testCard(160, 96, 1);
    std::optional<Bytes> outputWhenLetGo;
    VideoPicture picture = card;
    // A second owner for the card's buffer, whose deleter frees nothing: it records the output at
    // the moment the last reference to the picture's pixels goes. The captured `keep` holds the
    // real buffer alive until then.
    picture.pixels = std::shared_ptr<const std::uint8_t[]>(
        card.pixels.get(), [&, keep = card.pixels](const std::uint8_t*) { outputWhenLetGo = out.data; });
    // The picture has to be moved in. If the test kept a reference, the deleter would not run
    // until the end of the test, after the checks.
    compressor.encode(std::move(picture), true, out);
    ASSERT_TRUE(outputWhenLetGo);
    EXPECT_EQ(*outputWhenLetGo, previous);
    EXPECT_TRUE(out.keyframe);
    EXPECT_NE(out.data, previous);
}

TEST(FfmpegVideoCompressor, RefusesBadSettingsAndPicturesWithFfmpegStatuses) {
    FfmpegVideoCompressor compressor;
    using Stage = VideoCompressorError::Stage;
    // Gives the stage at which opening failed, or nothing if it succeeded. FFmpeg errors are
    // negative, so the status of each failure is checked on the way.
    const auto stageOf = [&](const CompressorSettings& settings) -> std::optional<Stage> {
        try {
            compressor.open(settings);
            return std::nullopt;
        } catch (const VideoCompressorError& error) {
            EXPECT_LT(error.status(), 0);
            return error.stage();
        }
    };
    EXPECT_EQ(stageOf({VideoCodec::h264, 0, 240, 30, 1'000'000, true}), Stage::create);
    EXPECT_EQ(stageOf({VideoCodec::h264, 321, 241, 30, 1'000'000, true}), Stage::create);  // 4:2:0 needs even sizes
    EXPECT_EQ(stageOf({VideoCodec::h264, 320, 240, 30, 0, true}), Stage::configure);
    EXPECT_EQ(stageOf({VideoCodec::hevc, 320, 240, 30, 1'000'000, true}), Stage::create);
    // The same compressor opens after four refusals. This call must stay last, because the rest of
    // the test uses its 320 x 240 session.
    EXPECT_EQ(stageOf({VideoCodec::h264, 320, 240, 30, 1'000'000, true}), std::nullopt);

    // A bad bitrate is reported by the return value, not by an exception as in open and encode.
    EXPECT_FALSE(compressor.setBitrate(0));
    EXPECT_FALSE(compressor.setBitrate(-5));
    EXPECT_TRUE(compressor.setBitrate(2'000'000));

    VideoPicture malformed = testCard(320, 240, 0);
    // A row of 320 pixels needs 1280 bytes, so 100 cannot hold one. The other refused picture is
    // sound in itself but does not have the size of the session.
    malformed.bytesPerRow = 100;
    for (const VideoPicture& refused : {malformed, testCard(640, 480, 0)}) {
        try {
            CompressedPicture out;
            compressor.encode(refused, false, out);
            ADD_FAILURE() << "encoded a picture of " << refused.width << " x " << refused.height;
        } catch (const VideoCompressorError& error) {
            EXPECT_EQ(error.stage(), Stage::encode);
        }
    }
    // The session goes on; its first output is a keyframe with its parameter sets.
    CompressedPicture first;
    // No keyframe is asked for, yet this one must be: the two refused pictures did not use up the
    // session's first output.
    compressor.encode(testCard(320, 240, 1), false, first);
    EXPECT_TRUE(first.keyframe);
    EXPECT_EQ(first.parameterSets.size(), 2u);
    // An output used before is filled anew.
    CompressedPicture second = first;
    compressor.encode(testCard(320, 240, 2), false, second);
    EXPECT_FALSE(second.keyframe);
    EXPECT_LT(second.data.size(), first.data.size());
    EXPECT_EQ(second.parameterSets, first.parameterSets);
}

}  // namespace
}  // namespace orvia
