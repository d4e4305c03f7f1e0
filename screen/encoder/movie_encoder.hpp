#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/serial_queue.hpp"
#include "base/uuid.hpp"
#include "core/records/screen_video_format.hpp"
#include "core/wire/wire_message.hpp"
#include "screen/encoder/video_compressor.hpp"
#include "screen/encoder/video_picture.hpp"

namespace orvia {

// Encodes the capture engine's pictures for live streaming and turns the
// compressor's output into the two video messages: `videoFormat` (the codec's
// parameter sets) before the first frame of a configuration and with every
// keyframe, and `videoFrame` for every picture.
//
// One picture at a time is inside the encoder; a picture submitted while one
// is being compressed is abandoned at once. The caller keeps the newest picture
// meanwhile and submits it when capacity returns, so the compressor never
// works on a picture that a newer one has made stale.
// Keyframes are forced on the first picture of a configuration, then on every
// `frameRate`-th accepted picture, on request, and after a picture was lost.
// Every accepted picture ends in exactly one `videoFrame` or one
// `onFrameAbandoned` call, and every output, sent or not, is followed by one
// `onCapacityAvailable` call.
//
// Threads: `configure` runs while no capture stream runs; `encode`,
// `invalidate`, `requestKeyframe`, `setAverageBitrate` and the readers run on
// the capture queue. Compression and its output run on the encoder's own
// serial queue "dev.orvia.encoder-output", where the message callback and
// `onCapacityAvailable` are called; `onFrameAbandoned` is called there or on
// the capture queue.
class MovieEncoder {
public:
    using MessageCallback = std::function<void(WireMessage)>;

    static constexpr std::int64_t initialBitrate = 10'000'000;
    static constexpr int maximumFramesInFlight = 1;
    static constexpr int maximumFrameRate = 60;

    explicit MovieEncoder(std::unique_ptr<VideoCompressor> compressor);
    ~MovieEncoder();
    MovieEncoder(const MovieEncoder&) = delete;
    MovieEncoder& operator=(const MovieEncoder&) = delete;

    // Starts a new configuration: invalidates the current one, then opens a
    // compression session (with low-latency rate control when the compressor
    // offers it). The frame rate is brought within 1...60. Throws OrviaError
    // "Hardware video encoder unavailable (<status>).", "Encoder configuration
    // failed (<status>)." or "Encoder preparation failed."; the encoder is
    // unconfigured then.
    void configure(int width, int height, std::uint32_t generation, int frameRate, VideoCodec codec,
                   std::optional<std::string> sourceID, std::optional<Uuid> selectionID, MessageCallback callback);

    // Submits one picture taken at `presentationTime` (seconds). A picture
    // without a session or while another is in flight is abandoned.
    void encode(VideoPicture picture, double presentationTime);

    // Completes the pending pictures (with the current callback), then closes
    // the session. Never call it on the output queue.
    void invalidate();

    // The next accepted picture becomes a keyframe.
    void requestKeyframe();

    // Changes the session's average bitrate to `bitsPerSecond` between
    // pictures when there is a session and the rate differs from
    // `currentBitrate`; `currentBitrate` follows only when the compressor
    // accepts the rate. Returns whether the rate was changed.
    bool setAverageBitrate(std::int64_t bitsPerSecond);

    bool hasSession() const { return hasSession_; }
    int framesInFlight() const;
    std::int64_t currentBitrate() const { return currentBitrate_; }
    int frameRate() const { return frameRate_; }
    VideoCodec codec() const { return codec_; }
    // Whether the current session was opened with low-latency rate control.
    bool usesLowLatencyRateControl() const { return usesLowLatencyRateControl_; }

    // Called once for every submitted picture that produced no `videoFrame`.
    void setOnFrameAbandoned(std::function<void()> callback) { onFrameAbandoned_ = std::move(callback); }
    // Called after every output of the compressor.
    void setOnCapacityAvailable(std::function<void()> callback) { onCapacityAvailable_ = std::move(callback); }

private:
    void openSession();
    void compress(VideoPicture picture, double presentationTime, bool forceKeyframe);
    bool deliver(CompressedPicture& output, double presentationTime);
    void finishOutput(bool sent);
    void abandon();

    std::unique_ptr<VideoCompressor> compressor_;
    bool hasSession_ = false;
    MessageCallback callback_;
    std::uint32_t generation_ = 0;
    VideoCodec codec_ = VideoCodec::h264;
    std::optional<std::string> sourceID_;
    std::optional<Uuid> selectionID_;
    int width_ = 0;
    int height_ = 0;
    int frameRate_ = maximumFrameRate;
    std::int64_t currentBitrate_ = initialBitrate;
    std::uint64_t submittedFrames_ = 0;  // accepted since the configuration (keyframe cadence)
    std::atomic<bool> needsKeyframe_{false};
    std::atomic<bool> usesLowLatencyRateControl_{false};

    // Output queue state.
    bool formatSent_ = false;
    std::uint64_t sequence_ = 0;
    bool recoverWithKeyframe_ = false;  // a picture was lost since the last keyframe sent
    CompressedPicture output_;          // the compressor's output, its buffers reused picture after picture

    mutable std::mutex inFlightLock_;  // guards inFlight_ only; never held while calling out
    int inFlight_ = 0;

    std::function<void()> onFrameAbandoned_;
    std::function<void()> onCapacityAvailable_;

    SerialQueue outputQueue_{"dev.orvia.encoder-output"};
};

}  // namespace orvia
