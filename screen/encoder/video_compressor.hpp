#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "core/records/screen_video_format.hpp"
#include "screen/encoder/video_picture.hpp"

namespace orvia {

// The settings of one compression session.
struct CompressorSettings {
    VideoCodec codec = VideoCodec::h264;
    int width = 0;   // pixels of the encoded picture
    int height = 0;
    int framesPerSecond = 60;
    std::int64_t bitrate = 10'000'000;  // average, bit/s
    // Rate control that keeps every frame close to the average, so that no
    // frame waits in a buffer behind a large one. A session that cannot offer
    // it fails to open; the caller then asks again without it.
    bool lowLatencyRateControl = true;
};

// The output of one picture: one access unit.
struct CompressedPicture {
    // The picture decodes without any earlier picture (an IDR picture).
    bool keyframe = false;
    // The session's current parameter sets, bare NAL units without start
    // codes or lengths, in encoder order: SPS, PPS for H.264; VPS, SPS, PPS for
    // HEVC. Present with every output once the session has produced them.
    std::vector<Bytes> parameterSets;
    // The picture's other NAL units, each preceded by its length as 4 bytes
    // big-endian; never holds parameter sets.
    Bytes data;
};

// A refusal of the compressor, with the platform's status number.
class VideoCompressorError : public std::runtime_error {
public:
    enum class Stage {
        create,     // no encoder for this codec and size
        configure,  // a required session setting was refused
        prepare,    // the session could not get ready to encode
        encode,     // one picture failed; the session stays open
    };

    VideoCompressorError(Stage stage, int status, const std::string& detail)
        : std::runtime_error(detail), stage_(stage), status_(status) {}

    Stage stage() const { return stage_; }
    int status() const { return status_; }

private:
    Stage stage_;
    int status_;
};

// A video compression session of the platform: pictures in, one compressed
// picture out for every picture in, with no frame held back and no frame
// reordering. Keyframes come only where the caller forces them (and as the
// first picture of a session); the session keeps no keyframe cadence of its
// own.
//
// `open`, `encode` and `close` are called one at a time, never concurrently.
// `setBitrate` may be called from another thread at any time, also while a
// picture is being encoded; the new rate applies from the next picture on.
class VideoCompressor {
public:
    virtual ~VideoCompressor() = default;

    // Starts a session, closing any previous one. Throws VideoCompressorError
    // (create, configure or prepare); no session is open afterwards then. A
    // codec for which this computer has no real-time (hardware) encoder fails
    // at `create`.
    virtual void open(const CompressorSettings& settings) = 0;

    // Encodes one picture of the session's size into `output`, replacing what
    // it held; the caller passes the same `output` picture after picture, so
    // that its buffers are reused instead of allocated for every picture.
    // `forceKeyframe` makes the picture a keyframe. Throws VideoCompressorError
    // (encode) when the picture cannot be encoded (another size, malformed) or
    // no session is open; `output` is unspecified then. The compressor lets go
    // of the picture's pixels as soon as it has read them, before it
    // compresses, so that their buffer can take the next capture meanwhile.
    virtual void encode(VideoPicture picture, bool forceKeyframe, CompressedPicture& output) = 0;

    // Changes the session's average bitrate (bit/s). False when the rate is
    // refused; the session keeps its rate then.
    virtual bool setBitrate(std::int64_t bitsPerSecond) = 0;

    // Ends the session; harmless without one.
    virtual void close() = 0;
};

}  // namespace orvia
