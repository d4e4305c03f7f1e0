/*
 * Takes pictures on the caller's queue, compresses them one at a time on a serial output queue and
 * passes the results to a callback as wire messages. encode claims the single in-flight slot and
 * posts compress, which calls deliver to build the messages and finishOutput to free the slot and
 * notify the owner. The fields set by configure are read on the output queue without a lock, which
 * works because invalidate drains that queue before they change. A lost picture sets a recovery
 * flag that keeps forcing keyframes until one is delivered.
 */
#include "screen/encoder/movie_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/screen_media_frame.hpp"

namespace orvia {
namespace {

// The largest presentation time, in seconds, whose nanoseconds fit 64 bits.
constexpr double largestTimestampSeconds = 18446744073.709553;

// Times that can't be represented become 0, because converting an out-of-range double to an
// integer is undefined. For example, 1.5 s gives 1,500,000,000.
std::uint64_t timestampNanoseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= largestTimestampSeconds) return 0;
    return static_cast<std::uint64_t>(seconds * 1'000'000'000.0);
}

// H.264 needs a sequence and a picture parameter set; HEVC needs a video parameter set as well.
std::size_t parameterSetCount(VideoCodec codec) { return codec == VideoCodec::h264 ? 2 : 3; }

OrviaError configurationError(const VideoCompressorError& error) {
    switch (error.stage()) {
        case VideoCompressorError::Stage::create:
            return OrviaError("Hardware video encoder unavailable (" + std::to_string(error.status()) + ").");
        case VideoCompressorError::Stage::configure:
            return OrviaError("Encoder configuration failed (" + std::to_string(error.status()) + ").");
        case VideoCompressorError::Stage::prepare:
        case VideoCompressorError::Stage::encode:
            break;
    }
    return OrviaError("Encoder preparation failed.");
}

}  // namespace

MovieEncoder::MovieEncoder(std::unique_ptr<VideoCompressor> compressor) : compressor_(std::move(compressor)) {}

MovieEncoder::~MovieEncoder() { invalidate(); }

void MovieEncoder::configure(int width, int height, std::uint32_t generation, int frameRate, VideoCodec codec,
                             std::optional<std::string> sourceID, std::optional<Uuid> selectionID,
                             MessageCallback callback) {
    // Must come first: pictures still queued are finished with the old size, generation and
    // callback before these are overwritten.
    invalidate();
    sourceID_ = std::move(sourceID);
    selectionID_ = selectionID;
    width_ = width;
    height_ = height;
    generation_ = generation;
    codec_ = codec;
    callback_ = std::move(callback);
    formatSent_ = false;
    sequence_ = 0;
    recoverWithKeyframe_ = false;
    frameRate_ = std::clamp(frameRate, 1, maximumFrameRate);
    submittedFrames_ = 0;
    currentBitrate_ = initialBitrate;
    // needsKeyframe_ keeps its value: a request made before the start still counts.
    openSession();
}

void MovieEncoder::openSession() {
    CompressorSettings settings{codec_, width_, height_, frameRate_, initialBitrate, true};
    try {
        try {
            compressor_->open(settings);
            usesLowLatencyRateControl_ = true;
        } catch (const VideoCompressorError& error) {
            // Only a failure to create the session is retried without low-latency rate control. A
            // refused setting would not be explained by that mode, so it goes straight to the
            // outer handler.
            if (error.stage() != VideoCompressorError::Stage::create) {
                usesLowLatencyRateControl_ = true;  // the session was created, then refused a setting
                throw;
            }
            usesLowLatencyRateControl_ = false;
            settings.lowLatencyRateControl = false;
            compressor_->open(settings);
        }
    } catch (const VideoCompressorError& error) {
        // Closes whatever the failed attempt left open; hasSession_ is still false from
        // invalidate, so later pictures are abandoned.
        compressor_->close();
        throw configurationError(error);
    }
    hasSession_ = true;
}

void MovieEncoder::encode(VideoPicture picture, double presentationTime) {
    if (!hasSession_) {
        abandon();
        return;
    }
    {
        std::unique_lock held(inFlightLock_);
        if (inFlight_ >= maximumFramesInFlight) {
            // The lock is released before calling out, since a callback that asked for
            // framesInFlight would otherwise block on it.
            held.unlock();
            abandon();
            return;
        }
        ++inFlight_;
    }
    // A requested keyframe does not restart the cadence.
    const bool forceKeyframe =
        needsKeyframe_.exchange(false) || submittedFrames_ % static_cast<std::uint64_t>(frameRate_) == 0;
    ++submittedFrames_;
    outputQueue_.post([this, picture = std::move(picture), presentationTime, forceKeyframe]() mutable {
        compress(std::move(picture), presentationTime, forceKeyframe);
    });
}

void MovieEncoder::compress(VideoPicture picture, double presentationTime, bool forceKeyframe) {
    bool sent = false;
    bool keyframe = false;
    try {
        // After a lost picture the phone's decoder misses a reference: start
        // over with a keyframe instead of sending pictures that refer to it.
        compressor_->encode(std::move(picture), forceKeyframe || recoverWithKeyframe_, output_);
        keyframe = output_.keyframe;
        sent = deliver(output_, presentationTime);
    } catch (const std::exception&) {
        // A compression error, or no memory for the output: the picture is
        // lost, and still ends in exactly one abandonment.
        sent = false;
    }
    // Only a keyframe that was really sent ends recovery; a delta picture that went out leaves the
    // flag as it was.
    if (!sent) {
        recoverWithKeyframe_ = true;
    } else if (keyframe) {
        recoverWithKeyframe_ = false;
    }
    finishOutput(sent);
}

bool MovieEncoder::deliver(CompressedPicture& output, double presentationTime) {
    if (output.keyframe || !formatSent_) {
        const std::size_t count = parameterSetCount(codec_);
        // Without a complete set of parameters the decoder couldn't be set up, so the picture is
        // given up, and recovery asks for a keyframe next.
        if (output.parameterSets.size() < count) return false;
        if (std::any_of(output.parameterSets.begin(), output.parameterSets.begin() + static_cast<std::ptrdiff_t>(count),
                        [](const Bytes& set) { return set.empty(); }))
            return false;
        VideoFormat format{width_, height_, generation_,
                           std::vector<Bytes>(output.parameterSets.begin(),
                                              output.parameterSets.begin() + static_cast<std::ptrdiff_t>(count)),
                           frameRate_, codec_, sourceID_, selectionID_};
        try {
            WireMessage message = WireMessage::make(MessageKind::videoFormat, format);
            if (callback_) callback_(std::move(message));
        } catch (const json::JsonError&) {
            // Not sent; the frame follows all the same.
        }
        // Set even if building the message failed, so the format is next attempted with the
        // following keyframe, not with every frame.
        formatSent_ = true;
    }

    // Checked before the sequence number is taken, so a picture dropped here leaves no gap in the
    // numbering.
    if (output.data.empty() || output.data.size() > MediaFrame::maximumPayloadSize) return false;
    MediaFrame frame{generation_, sequence_, timestampNanoseconds(presentationTime), output.keyframe,
                     std::move(output.data)};
    ++sequence_;  // used up even without a callback
    WireMessage message(MessageKind::videoFrame, frame.encode());
    // Has to follow frame.encode(), which still needs the payload that was moved into the frame.
    output.data = std::move(frame.data);  // its memory serves the next picture
    if (callback_) callback_(std::move(message));
    return true;
}

void MovieEncoder::finishOutput(bool sent) {
    {
        std::lock_guard held(inFlightLock_);
        // The slot is freed before either callback runs, so a picture submitted in response to
        // onCapacityAvailable_ finds room. The lower bound keeps the count from going negative.
        inFlight_ = std::max(inFlight_ - 1, 0);
    }
    if (!sent) abandon();
    if (onCapacityAvailable_) onCapacityAvailable_();
}

void MovieEncoder::abandon() {
    if (onFrameAbandoned_) onFrameAbandoned_();
}

void MovieEncoder::invalidate() {
    if (hasSession_) {
        // Pending pictures are compressed and delivered with the old callback.
        outputQueue_.sync([] {});
        compressor_->close();
    }
    hasSession_ = false;
    callback_ = nullptr;
    std::lock_guard held(inFlightLock_);
    inFlight_ = 0;
}

// Only sets a flag, so several requests before the next accepted picture yield one keyframe.
void MovieEncoder::requestKeyframe() { needsKeyframe_ = true; }

bool MovieEncoder::setAverageBitrate(std::int64_t bitsPerSecond) {
    // A new configuration starts at initialBitrate, so asking for 10,000,000 right after it
    // returns false without reaching the compressor.
    if (!hasSession_ || bitsPerSecond == currentBitrate_) return false;
    if (!compressor_->setBitrate(bitsPerSecond)) return false;
    currentBitrate_ = bitsPerSecond;
    return true;
}

int MovieEncoder::framesInFlight() const {
    std::lock_guard held(inFlightLock_);
    return inFlight_;
}

}  // namespace orvia
