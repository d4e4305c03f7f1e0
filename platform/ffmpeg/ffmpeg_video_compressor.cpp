#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstring>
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
#include "platform/ffmpeg/ffmpeg_handles.hpp"
#include "platform/ffmpeg/picture_converter.hpp"

namespace orvia {
namespace {

using Stage = VideoCompressorError::Stage;

// Bitrates the session accepts, bit/s; the rate control buffer must fit an int.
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

void quietLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Blocks from this size up are mapped on their own and unmapped when freed;
// an arena's free top beyond the trim size goes back at once.
constexpr int mappedBlockBytes = 1 << 20;
constexpr int arenaTrimBytes = 2 << 20;

// An encoder session allocates tens of MB in blocks of a few MB (the
// encoder's pictures). The allocator's default raises its mapping threshold
// to the largest block freed so far, so that from the second session on these
// blocks come from the arena of whichever thread opens the encoder, and an
// arena's free top is kept unless it exceeds twice that threshold: each
// stream would leave up to its whole size behind in one arena or another, and
// the resident memory would step up and down from one stream to the next.
// Fixed thresholds keep such blocks mapped on their own and arenas trimmed.
// Set once, before the first session.
void keepLargeBlocksOutOfArenas() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, mappedBlockBytes);
        mallopt(M_TRIM_THRESHOLD, arenaTrimBytes);
    });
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

// H.264 NAL unit kinds, from the unit's header.
enum class UnitKind { sequenceParameters, pictureParameters, delimiter, keyPicture, other };

UnitKind unitKind(std::span<const std::uint8_t> unit) {
    switch (unit[0] & 0x1f) {
        case 5: return UnitKind::keyPicture;  // IDR slice
        case 7: return UnitKind::sequenceParameters;
        case 8: return UnitKind::pictureParameters;
        case 9: return UnitKind::delimiter;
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
    // The memory of the compressed pictures, kept from one to the next and
    // grown when a picture needs more. Declared first: it outlives the
    // encoder, whose packets may still refer to it.
    ffmpeg::BufferHandle packetStore;
    ffmpeg::CodecContextHandle context;
    ffmpeg::FrameHandle frame;  // the converted picture, refilled for every picture
    ffmpeg::PacketHandle packet;
    std::unique_ptr<ffmpeg::PictureConverter> converter;
    std::int64_t appliedBitrate = 0;
    std::int64_t nextTimestamp = 0;
    // The latest parameter sets seen in the stream: SPS, PPS.
    std::array<Bytes, 2> parameters;

    // The encoder's request for the memory of one compressed picture.
    static int packetBuffer(AVCodecContext* context, AVPacket* packet, int flags) {
        ffmpeg::BufferHandle& store = static_cast<Session*>(context->opaque)->packetStore;
        // A packet that the encoder keeps, or a store still held by an earlier
        // packet, gets memory of its own.
        if ((flags & AV_GET_ENCODE_BUFFER_FLAG_REF) != 0 || (store && !av_buffer_is_writable(store.get())))
            return avcodec_default_get_encode_buffer(context, packet, flags);
        const std::size_t needed = static_cast<std::size_t>(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE;
        if (!store || store->size < needed) {
            // On a failure the store is left as it was.
            AVBufferRef* grown = store.release();
            const int status = av_buffer_realloc(&grown, std::max(needed, grown == nullptr ? 0 : grown->size * 2));
            store.reset(grown);
            if (status < 0) return status;
        }
        packet->buf = av_buffer_ref(store.get());
        if (packet->buf == nullptr) return AVERROR(ENOMEM);
        packet->data = store->data;
        std::memset(packet->data + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        return 0;
    }

    void openCodec(const Tuning& tuning) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr) fail(Stage::create, AVERROR_ENCODER_NOT_FOUND, "no encoder");
        ffmpeg::CodecContextHandle owned(avcodec_alloc_context3(codec));
        if (!owned) fail(Stage::create, AVERROR(ENOMEM), "no encoder context");
        AVCodecContext* created = owned.get();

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
        created->opaque = this;
        if ((codec->capabilities & AV_CODEC_CAP_DR1) != 0) created->get_encode_buffer = packetBuffer;
        setRate(created, settings.bitrate);

        const auto option = [&](const char* key, const std::string& value) {
            const int status = av_opt_set(created->priv_data, key, value.c_str(), 0);
            if (status < 0) fail(Stage::configure, status, std::string("encoder setting ") + key);
        };
        option("preset", tuning.preset);
        option("tune", "zerolatency");
        option("forced-idr", "1");
        option("x264-params", x264Settings);

        const int status = avcodec_open2(created, codec, nullptr);
        if (status < 0) fail(Stage::create, status, "encoder did not open");
        context = std::move(owned);
        appliedBitrate = settings.bitrate;
    }

    void setRate(AVCodecContext* target, std::int64_t bitrate) const {
        target->bit_rate = bitrate;
        if (settings.lowLatencyRateControl) {
            target->rc_max_rate = bitrate;
            target->rc_buffer_size = static_cast<int>(bitrate / rateBufferDivisor);
        }
    }

    // libx264 takes a new rate between pictures, without a keyframe.
    void applyBitrate(std::int64_t requested) {
        if (requested == appliedBitrate) return;
        setRate(context.get(), requested);
        appliedBitrate = requested;
    }

    void compress(bool forceKeyframe, CompressedPicture& output) {
        frame->pts = nextTimestamp++;
        frame->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame->key_frame = forceKeyframe ? 1 : 0;
        int status = avcodec_send_frame(context.get(), frame.get());
        if (status < 0) fail(Stage::encode, status, "picture refused");
        status = avcodec_receive_packet(context.get(), packet.get());
        if (status < 0) fail(Stage::encode, status, "no compressed picture");
        // Given back before the next picture, also on a failure, so that the
        // packet memory is free for it.
        const ffmpeg::ReceivedPacket received(packet.get());
        split({packet->data, static_cast<std::size_t>(packet->size)}, output);
    }

    void split(std::span<const std::uint8_t> stream, CompressedPicture& out) {
        out.keyframe = false;
        out.data.clear();
        out.data.reserve(stream.size());
        for (const auto unit : ffmpeg::splitAnnexB(stream)) {
            switch (unitKind(unit)) {
                case UnitKind::sequenceParameters: parameters[0].assign(unit.begin(), unit.end()); break;
                case UnitKind::pictureParameters: parameters[1].assign(unit.begin(), unit.end()); break;
                case UnitKind::delimiter: break;
                case UnitKind::keyPicture:
                    out.keyframe = true;
                    appendLengthPrefixed(out.data, unit);
                    break;
                case UnitKind::other: appendLengthPrefixed(out.data, unit); break;
            }
        }
        const auto known = static_cast<std::size_t>(
            std::count_if(parameters.begin(), parameters.end(), [](const Bytes& set) { return !set.empty(); }));
        out.parameterSets.resize(known);
        auto next = out.parameterSets.begin();
        for (const Bytes& set : parameters) {
            if (!set.empty()) (next++)->assign(set.begin(), set.end());
        }
    }
};

FfmpegVideoCompressor::FfmpegVideoCompressor() : FfmpegVideoCompressor(Tuning{}) {}

FfmpegVideoCompressor::FfmpegVideoCompressor(Tuning tuning) : tuning_(std::move(tuning)) {}

FfmpegVideoCompressor::~FfmpegVideoCompressor() = default;

void FfmpegVideoCompressor::open(const CompressorSettings& settings) {
    close();
    quietLibraryLogs();
    keepLargeBlocksOutOfArenas();
    // Only H.264 has an encoder that keeps up with live sharing here; the
    // caller falls back to it.
    if (settings.codec != VideoCodec::h264)
        fail(Stage::create, AVERROR_ENCODER_NOT_FOUND, "no hardware encoder for the codec");
    if (settings.width <= 0 || settings.height <= 0 || settings.framesPerSecond <= 0)
        fail(Stage::create, AVERROR(EINVAL), "picture size or frame rate");
    if (!validBitrate(settings.bitrate)) fail(Stage::configure, AVERROR(EINVAL), "bitrate");

    auto session = std::make_unique<Session>();
    session->settings = settings;
    session->openCodec(tuning_);
    session->frame.reset(av_frame_alloc());
    session->packet.reset(av_packet_alloc());
    if (!session->frame || !session->packet)
        fail(Stage::prepare, AVERROR(ENOMEM), "picture buffers");
    session->frame->format = AV_PIX_FMT_YUV420P;
    session->frame->width = settings.width;
    session->frame->height = settings.height;
    session->frame->color_range = AVCOL_RANGE_MPEG;
    session->frame->colorspace = AVCOL_SPC_BT709;
    const int status = av_frame_get_buffer(session->frame.get(), 0);
    if (status < 0) fail(Stage::prepare, status, "picture buffers");
    session->converter = std::make_unique<ffmpeg::PictureConverter>(settings.width, settings.height, tuning_.threads);
    requestedBitrate_ = settings.bitrate;
    session_ = std::move(session);
}

void FfmpegVideoCompressor::encode(VideoPicture picture, bool forceKeyframe, CompressedPicture& output) {
    if (!session_) fail(Stage::encode, AVERROR(EINVAL), "no session");
    session_->applyBitrate(requestedBitrate_.load());
    // The encoder copies each picture in, so the converted picture's memory
    // stays ours and is filled again for the next one.
    const int status = av_frame_make_writable(session_->frame.get());
    if (status < 0) fail(Stage::encode, status, "picture buffer");
    session_->converter->convert(picture, session_->frame.get());
    // The captured pixels are read: their buffer goes back to the capture
    // while the encoder works, rather than after it.
    picture.pixels.reset();
    session_->compress(forceKeyframe, output);
}

bool FfmpegVideoCompressor::setBitrate(std::int64_t bitsPerSecond) {
    if (!validBitrate(bitsPerSecond)) return false;
    requestedBitrate_ = bitsPerSecond;
    return true;
}

void FfmpegVideoCompressor::close() {
    if (!session_) return;
    session_.reset();
    // Free pages left between blocks still in use go back too.
    malloc_trim(0);
}

}  // namespace orvia
