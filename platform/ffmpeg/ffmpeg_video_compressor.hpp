#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "screen/encoder/video_compressor.hpp"

namespace orvia {

// The video compressor of the host on Linux: H.264 in software through
// libx264, driven directly (libavcodec would load every codec it was built
// with for this one), which stands in for a hardware encoder because it
// keeps a 1920 x 1080 picture within the time of one frame at 60 frames per
// second on two cores. HEVC is not offered: no hardware HEVC encoder is
// driven here, and software HEVC reaches about half that rate, so an HEVC
// session fails at `create` and the stream runs as H.264 instead.
//
// Tuned for live screen sharing: zero-latency tuning (no B-frames, no
// lookahead, one compressed picture out for every picture in), no keyframe
// cadence or scene-cut keyframes of the encoder's own, an IDR picture wherever
// the caller forces a keyframe, and BGRA pictures converted to 4:2:0 BT.709 by
// the picture converter. Status numbers in its errors are FFmpeg's error
// codes; a computer without libx264 fails at `create`.
class FfmpegVideoCompressor final : public VideoCompressor {
public:
    struct Tuning {
        std::string preset = "ultrafast";
        int threads = 2;  // encoder threads, and bands of the picture conversion
    };

    FfmpegVideoCompressor();
    explicit FfmpegVideoCompressor(Tuning tuning);
    ~FfmpegVideoCompressor() override;
    FfmpegVideoCompressor(const FfmpegVideoCompressor&) = delete;
    FfmpegVideoCompressor& operator=(const FfmpegVideoCompressor&) = delete;

    void open(const CompressorSettings& settings) override;
    void encode(VideoPicture picture, bool forceKeyframe, CompressedPicture& output) override;
    bool setBitrate(std::int64_t bitsPerSecond) override;
    void close() override;

private:
    struct Session;
    const Tuning tuning_;
    std::unique_ptr<Session> session_;
    std::atomic<std::int64_t> requestedBitrate_{0};  // written by setBitrate, read between pictures
};

}  // namespace orvia
