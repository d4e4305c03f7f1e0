#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "screen/encoder/video_compressor.hpp"

namespace orvia {

// An in-process video compressor. Each picture gives one compressed picture:
// a keyframe when forced (and the first of a session), with two parameter sets
// for H.264 and three for HEVC, and a payload of `dataSize` bytes, unless an
// outcome queued with `queueOutcome` says otherwise. `hold` makes `encode` wait
// until `release`, so that pictures can be kept inside the encoder.
// `refuseCodec` makes it a computer without an encoder for a codec.
//
// Thread-safe: the encoder compresses on its own queue while the test reads.
class FakeVideoCompressor final : public VideoCompressor {
public:
    struct Outcome {
        std::optional<int> failStatus;     // encode throws VideoCompressorError with this status
        std::optional<std::size_t> dataSize;
        std::optional<bool> keyframe;      // overrides whether the output is a keyframe
        bool withoutParameterSets = false;
    };

    struct EncodeCall {
        int width = 0;
        bool forceKeyframe = false;
        std::int64_t bitrate = 0;  // the rate in effect for this picture
        std::size_t outputCapacity = 0;  // room of the output's payload when the picture came in
    };

    // Open attempts fail in order with these errors; later attempts succeed.
    void failOpens(std::vector<VideoCompressorError> errors);
    // Every later open of `codec` fails at `create` with `status`, as the
    // compressor of a computer without a hardware encoder for it does.
    void refuseCodec(VideoCodec codec, int status);
    void queueOutcome(Outcome outcome);
    void refuseBitrates(bool refuse);
    void hold();
    void release();
    // Waits until `count` pictures have entered `encode` in all.
    void waitForEncodes(std::size_t count);

    std::vector<CompressorSettings> opens() const;
    std::vector<EncodeCall> encodes() const;
    std::vector<std::int64_t> bitrateRequests() const;
    int closes() const;
    bool isOpen() const;

    void open(const CompressorSettings& settings) override;
    void encode(VideoPicture picture, bool forceKeyframe, CompressedPicture& output) override;
    bool setBitrate(std::int64_t bitsPerSecond) override;
    void close() override;

    std::size_t dataSize = 100;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<VideoCompressorError> openFailures_;
    std::map<VideoCodec, int> refusedCodecs_;  // codec, status
    std::deque<Outcome> outcomes_;
    std::vector<CompressorSettings> opens_;
    std::vector<EncodeCall> encodes_;
    std::vector<std::int64_t> bitrateRequests_;
    std::optional<CompressorSettings> session_;
    std::int64_t bitrate_ = 0;
    bool sessionStarted_ = false;  // the session has produced a picture
    bool refuseBitrates_ = false;
    bool held_ = false;
    int closes_ = 0;
};

}  // namespace orvia
