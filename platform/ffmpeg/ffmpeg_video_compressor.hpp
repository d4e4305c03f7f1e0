#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "screen/encoder/video_compressor.hpp"

namespace orvia {

// The video compressor of the host on Linux: software encoding through
// libavcodec, libx264 for H.264 and libx265 for HEVC, tuned for live screen
// sharing: zero-latency tuning (no B-frames, no lookahead, one compressed
// picture out for every picture in), no keyframe cadence or scene-cut
// keyframes of the encoder's own, an IDR picture wherever the caller forces a
// keyframe, and BGRA pictures converted to 4:2:0 BT.709 by libswscale.
// Status numbers in its errors are FFmpeg's error codes.
class FfmpegVideoCompressor final : public VideoCompressor {
public:
    // The presets keep a 1920 x 1080 picture, BGRA conversion included,
    // within the time of one frame at 60 frames per second on two cores for
    // H.264; HEVC at its fastest preset reaches about half that rate.
    struct Tuning {
        std::string h264Preset = "ultrafast";
        std::string hevcPreset = "ultrafast";
        int threads = 2;  // encoder threads, and bands of the picture conversion
    };

    FfmpegVideoCompressor();
    explicit FfmpegVideoCompressor(Tuning tuning);
    ~FfmpegVideoCompressor() override;
    FfmpegVideoCompressor(const FfmpegVideoCompressor&) = delete;
    FfmpegVideoCompressor& operator=(const FfmpegVideoCompressor&) = delete;

    void open(const CompressorSettings& settings) override;
    CompressedPicture encode(const VideoPicture& picture, bool forceKeyframe) override;
    bool setBitrate(std::int64_t bitsPerSecond) override;
    void close() override;

private:
    struct Session;
    const Tuning tuning_;
    std::unique_ptr<Session> session_;
    std::atomic<std::int64_t> requestedBitrate_{0};  // written by setBitrate, read between pictures
};

}  // namespace orvia
