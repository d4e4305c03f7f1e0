#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"

#include <array>
#include <limits>
#include <mutex>
#include <span>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "platform/ffmpeg/annex_b.hpp"
#include "platform/ffmpeg/picture_converter.hpp"

namespace orvia {
namespace {

using Stage = VideoCompressorError::Stage;

// Bitrates the session accepts, bit/s. libx265 counts in kbit/s, and the rate
// control buffer must fit an int.
constexpr std::int64_t minimumBitrate = 1'000;
constexpr std::int64_t maximumBitrate = 1'000'000'000;

// With low-latency rate control, no more than this share of a second's bits
// may pile up above the average: a keyframe cannot stall the stream for long.
constexpr std::int64_t rateBufferDivisor = 4;

// Encoder settings applied after the preset and the zero-latency tuning: no
// keyframe of the encoder's own (no cadence, no scene cuts), IDR keyframes, no
// B-frames or lookahead, parameter sets repeated in-band with every keyframe.
constexpr const char* x264Settings =
    "keyint=infinite:scenecut=0:bframes=0:rc-lookahead=0:sync-lookahead=0:repeat-headers=1:annexb=1";
constexpr const char* x265Settings =
    "keyint=-1:scenecut=0:bframes=0:rc-lookahead=0:open-gop=0:repeat-headers=1:annexb=1:info=0:"
    "frame-threads=1:log-level=error";

void quietLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string describe(int status) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(status, text.data(), text.size());
    return text.data();
}

[[noreturn]] void fail(Stage stage, int status, const std::string& what) {
    throw VideoCompressorError(stage, status, what + ": " + describe(status));
}

bool validBitrate(std::int64_t bitsPerSecond) {
    return bitsPerSecond >= minimumBitrate && bitsPerSecond <= maximumBitrate;
}

// NAL unit kinds, from the unit's header.
enum class UnitKind { videoParameters, sequenceParameters, pictureParameters, delimiter, keyPicture, other };

UnitKind unitKind(VideoCodec codec, std::span<const std::uint8_t> unit) {
    if (codec == VideoCodec::h264) {
        switch (unit[0] & 0x1f) {
            case 5: return UnitKind::keyPicture;  // IDR slice
            case 7: return UnitKind::sequenceParameters;
            case 8: return UnitKind::pictureParameters;
            case 9: return UnitKind::delimiter;
            default: return UnitKind::other;
        }
    }
    const int type = (unit[0] >> 1) & 0x3f;
    if (type >= 16 && type <= 23) return UnitKind::keyPicture;  // random access point
    switch (type) {
        case 32: return UnitKind::videoParameters;
        case 33: return UnitKind::sequenceParameters;
        case 34: return UnitKind::pictureParameters;
        case 35: return UnitKind::delimiter;
        default: return UnitKind::other;
    }
}

void appendLengthPrefixed(Bytes& out, std::span<const std::uint8_t> unit) {
    const auto length = static_cast<std::uint32_t>(unit.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

struct FfmpegVideoCompressor::Session {
    CompressorSettings settings;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::unique_ptr<ffmpeg::PictureConverter> converter;
    std::int64_t appliedBitrate = 0;
    std::int64_t nextTimestamp = 0;
    // The latest parameter sets seen in the stream: VPS, SPS, PPS.
    std::array<Bytes, 3> parameters;

    ~Session() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }

    void openCodec(const Tuning& tuning, std::int64_t bitrate) {
        avcodec_free_context(&context);
        const bool h264 = settings.codec == VideoCodec::h264;
        const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
        if (codec == nullptr) fail(Stage::create, AVERROR_ENCODER_NOT_FOUND, "no encoder");
        AVCodecContext* created = avcodec_alloc_context3(codec);
        if (created == nullptr) fail(Stage::create, AVERROR(ENOMEM), "no encoder context");
        std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> owned(
            created, [](AVCodecContext* c) { avcodec_free_context(&c); });

        created->width = settings.width;
        created->height = settings.height;
        created->time_base = AVRational{1, settings.framesPerSecond};
        created->framerate = AVRational{settings.framesPerSecond, 1};
        created->pix_fmt = AV_PIX_FMT_YUV420P;
        created->max_b_frames = 0;
        created->thread_count = tuning.threads;
        created->color_range = AVCOL_RANGE_MPEG;
        created->colorspace = AVCOL_SPC_BT709;
        created->color_primaries = AVCOL_PRI_BT709;
        created->color_trc = AVCOL_TRC_BT709;
        setRate(created, bitrate);

        const auto option = [&](const char* key, const std::string& value) {
            const int status = av_opt_set(created->priv_data, key, value.c_str(), 0);
            if (status < 0) fail(Stage::configure, status, std::string("encoder setting ") + key);
        };
        option("preset", h264 ? tuning.h264Preset : tuning.hevcPreset);
        option("tune", "zerolatency");
        option("forced-idr", "1");
        if (h264) {
            option("x264-params", x264Settings);
        } else {
            option("x265-params", std::string(x265Settings) + ":pools=" + std::to_string(tuning.threads));
        }

        const int status = avcodec_open2(created, codec, nullptr);
        if (status < 0) fail(Stage::create, status, "encoder did not open");
        context = owned.release();
        appliedBitrate = bitrate;
    }

    void setRate(AVCodecContext* target, std::int64_t bitrate) const {
        target->bit_rate = bitrate;
        if (settings.lowLatencyRateControl) {
            target->rc_max_rate = bitrate;
            target->rc_buffer_size = static_cast<int>(bitrate / rateBufferDivisor);
        }
    }

    // Applies a new bitrate before the next picture. libx264 takes the new
    // rate between pictures; libx265 is reopened at the new rate, and its next
    // picture must then be a keyframe.
    bool applyBitrate(const Tuning& tuning, std::int64_t requested) {
        if (context != nullptr && requested == appliedBitrate) return false;
        if (context != nullptr && settings.codec == VideoCodec::h264) {
            setRate(context, requested);
            appliedBitrate = requested;
            return false;
        }
        try {
            openCodec(tuning, requested);
        } catch (const VideoCompressorError& error) {
            fail(Stage::encode, error.status(), "encoder did not reopen");
        }
        return true;
    }

    CompressedPicture compress(bool forceKeyframe) {
        frame->pts = nextTimestamp++;
        frame->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame->key_frame = forceKeyframe ? 1 : 0;
        int status = avcodec_send_frame(context, frame);
        if (status < 0) fail(Stage::encode, status, "picture refused");
        status = avcodec_receive_packet(context, packet);
        if (status < 0) fail(Stage::encode, status, "no compressed picture");
        CompressedPicture out = split({packet->data, static_cast<std::size_t>(packet->size)});
        av_packet_unref(packet);
        return out;
    }

    CompressedPicture split(std::span<const std::uint8_t> stream) {
        CompressedPicture out;
        out.data.reserve(stream.size());
        const std::size_t headerSize = settings.codec == VideoCodec::h264 ? 1 : 2;
        for (const auto unit : ffmpeg::splitAnnexB(stream)) {
            if (unit.size() < headerSize) continue;
            switch (unitKind(settings.codec, unit)) {
                case UnitKind::videoParameters: parameters[0].assign(unit.begin(), unit.end()); break;
                case UnitKind::sequenceParameters: parameters[1].assign(unit.begin(), unit.end()); break;
                case UnitKind::pictureParameters: parameters[2].assign(unit.begin(), unit.end()); break;
                case UnitKind::delimiter: break;
                case UnitKind::keyPicture:
                    out.keyframe = true;
                    appendLengthPrefixed(out.data, unit);
                    break;
                case UnitKind::other: appendLengthPrefixed(out.data, unit); break;
            }
        }
        for (const Bytes& set : parameters) {
            if (!set.empty()) out.parameterSets.push_back(set);
        }
        return out;
    }
};

FfmpegVideoCompressor::FfmpegVideoCompressor() : FfmpegVideoCompressor(Tuning{}) {}

FfmpegVideoCompressor::FfmpegVideoCompressor(Tuning tuning) : tuning_(std::move(tuning)) {}

FfmpegVideoCompressor::~FfmpegVideoCompressor() = default;

void FfmpegVideoCompressor::open(const CompressorSettings& settings) {
    close();
    quietLibraryLogs();
    if (settings.width <= 0 || settings.height <= 0 || settings.framesPerSecond <= 0)
        fail(Stage::create, AVERROR(EINVAL), "picture size or frame rate");
    if (!validBitrate(settings.bitrate)) fail(Stage::configure, AVERROR(EINVAL), "bitrate");

    auto session = std::make_unique<Session>();
    session->settings = settings;
    session->openCodec(tuning_, settings.bitrate);
    session->frame = av_frame_alloc();
    session->packet = av_packet_alloc();
    if (session->frame == nullptr || session->packet == nullptr)
        fail(Stage::prepare, AVERROR(ENOMEM), "picture buffers");
    session->frame->format = AV_PIX_FMT_YUV420P;
    session->frame->width = settings.width;
    session->frame->height = settings.height;
    session->frame->color_range = AVCOL_RANGE_MPEG;
    session->frame->colorspace = AVCOL_SPC_BT709;
    const int status = av_frame_get_buffer(session->frame, 0);
    if (status < 0) fail(Stage::prepare, status, "picture buffers");
    session->converter = std::make_unique<ffmpeg::PictureConverter>(settings.width, settings.height, tuning_.threads);
    requestedBitrate_ = settings.bitrate;
    session_ = std::move(session);
}

CompressedPicture FfmpegVideoCompressor::encode(const VideoPicture& picture, bool forceKeyframe) {
    if (!session_) fail(Stage::encode, AVERROR(EINVAL), "no session");
    if (session_->applyBitrate(tuning_, requestedBitrate_.load())) forceKeyframe = true;
    const int status = av_frame_make_writable(session_->frame);
    if (status < 0) fail(Stage::encode, status, "picture buffer");
    session_->converter->convert(picture, session_->frame);
    return session_->compress(forceKeyframe);
}

bool FfmpegVideoCompressor::setBitrate(std::int64_t bitsPerSecond) {
    if (!validBitrate(bitsPerSecond)) return false;
    requestedBitrate_ = bitsPerSecond;
    return true;
}

void FfmpegVideoCompressor::close() { session_.reset(); }

}  // namespace orvia
