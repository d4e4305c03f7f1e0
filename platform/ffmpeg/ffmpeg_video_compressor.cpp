#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"

#include <malloc.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <x264.h>
}

#include "platform/ffmpeg/annex_b.hpp"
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
constexpr std::string_view x264Settings =
    "keyint=infinite:scenecut=0:bframes=0:rc-lookahead=0:sync-lookahead=0:repeat-headers=1:annexb=1";

// Rates in bit/s as libx264 takes them, in kbit/s; at least 1.
int kilobits(std::int64_t bitsPerSecond) { return static_cast<int>(std::max<std::int64_t>(bitsPerSecond / 1000, 1)); }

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
//
// libx264 also asks for transparent huge pages on each of its blocks from
// 1.75 MB up. Some are only touched in part (at 1080p two 8 MB blocks and a
// 12 MB one, of which a compressed picture uses tens of kB), and a huge page
// makes each touched 2 MB resident: 6-7 MB of a streaming host's memory,
// against a few per cent of the encoder's time at most. The process takes
// ordinary pages instead; nothing else here asks for huge ones.
// Set once, before the first session.
void keepEncoderMemoryCompact() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, mappedBlockBytes);
        mallopt(M_TRIM_THRESHOLD, arenaTrimBytes);
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    });
}

// The text of the FFmpeg error codes that the compressor reports.
std::string describe(int status) {
    if (status == AVERROR_ENCODER_NOT_FOUND) return "Encoder not found";
    if (status == AVERROR_EXTERNAL) return "Generic error in an external library";
    if (status < 0 && status > -4096) return std::strerror(-status);
    return "Error number " + std::to_string(status);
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
    struct EncoderClose {
        void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
    };

    CompressorSettings settings;
    x264_param_t parameters{};
    std::unique_ptr<x264_t, EncoderClose> encoder;
    // The converted picture (4:2:0 planes), refilled for every picture; the
    // encoder copies it in.
    std::vector<std::uint8_t> planes;
    AVFrame frame{};  // the planes as the converter fills them
    std::unique_ptr<ffmpeg::PictureConverter> converter;
    std::int64_t appliedBitrate = 0;
    std::int64_t nextTimestamp = 0;
    // The latest parameter sets seen in the stream: SPS, PPS.
    std::array<Bytes, 2> parameterSets;

    void openEncoder(const Tuning& tuning) {
        if (x264_param_default_preset(&parameters, tuning.preset.c_str(), "zerolatency") < 0)
            fail(Stage::create, AVERROR(EINVAL), "encoder preset");
        parameters.i_log_level = X264_LOG_ERROR;
        parameters.i_width = settings.width;
        parameters.i_height = settings.height;
        parameters.i_csp = X264_CSP_I420;
        parameters.i_fps_num = static_cast<std::uint32_t>(settings.framesPerSecond);
        parameters.i_fps_den = 1;
        parameters.i_timebase_num = 1;
        parameters.i_timebase_den = static_cast<std::uint32_t>(settings.framesPerSecond);
        parameters.i_threads = tuning.threads;
        parameters.vui.b_fullrange = 0;
        parameters.vui.i_colorprim = 1;  // BT.709
        parameters.vui.i_transfer = 1;
        parameters.vui.i_colmatrix = 1;
        parameters.rc.i_rc_method = X264_RC_ABR;
        setRate(settings.bitrate);

        std::string_view rest = x264Settings;
        while (!rest.empty()) {
            const std::string_view pair = rest.substr(0, rest.find(':'));
            rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
            const auto equals = pair.find('=');
            const std::string key(pair.substr(0, equals));
            const std::string value(pair.substr(equals + 1));
            if (x264_param_parse(&parameters, key.c_str(), value.c_str()) != 0)
                fail(Stage::configure, AVERROR(EINVAL), "encoder setting " + key);
        }

        encoder.reset(x264_encoder_open(&parameters));
        if (!encoder) fail(Stage::create, AVERROR_EXTERNAL, "encoder did not open");
        appliedBitrate = settings.bitrate;
    }

    void setRate(std::int64_t bitrate) {
        parameters.rc.i_bitrate = kilobits(bitrate);
        if (settings.lowLatencyRateControl) {
            parameters.rc.i_vbv_max_bitrate = kilobits(bitrate);
            parameters.rc.i_vbv_buffer_size = kilobits(bitrate / rateBufferDivisor);
        }
    }

    // libx264 takes a new rate between pictures, without a keyframe.
    void applyBitrate(std::int64_t requested) {
        if (requested == appliedBitrate) return;
        setRate(requested);
        if (x264_encoder_reconfig(encoder.get(), &parameters) < 0) {
            setRate(appliedBitrate);
            return;
        }
        appliedBitrate = requested;
    }

    void preparePlanes() {
        const int chromaWidth = (settings.width + 1) / 2;
        const int chromaHeight = (settings.height + 1) / 2;
        const std::size_t luma = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
        const std::size_t chroma = static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(chromaHeight);
        planes.resize(luma + 2 * chroma);
        frame.format = AV_PIX_FMT_YUV420P;
        frame.width = settings.width;
        frame.height = settings.height;
        frame.data[0] = planes.data();
        frame.data[1] = planes.data() + luma;
        frame.data[2] = planes.data() + luma + chroma;
        frame.linesize[0] = settings.width;
        frame.linesize[1] = chromaWidth;
        frame.linesize[2] = chromaWidth;
    }

    void compress(bool forceKeyframe, CompressedPicture& output) {
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        for (int plane = 0; plane < 3; ++plane) {
            in.img.plane[plane] = frame.data[plane];
            in.img.i_stride[plane] = frame.linesize[plane];
        }
        in.i_pts = nextTimestamp++;
        in.i_type = forceKeyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
        x264_picture_t out;
        x264_nal_t* units = nullptr;
        int unitCount = 0;
        const int size = x264_encoder_encode(encoder.get(), &units, &unitCount, &in, &out);
        if (size < 0) fail(Stage::encode, AVERROR_EXTERNAL, "picture refused");
        // Without lookahead or reordering every picture comes out at once.
        if (size == 0 || unitCount == 0) fail(Stage::encode, AVERROR(EAGAIN), "no compressed picture");
        // The units lie one after the other in the encoder's memory, which
        // stays valid until the next picture.
        split({units[0].p_payload, static_cast<std::size_t>(size)}, output);
    }

    void split(std::span<const std::uint8_t> stream, CompressedPicture& out) {
        out.keyframe = false;
        out.data.clear();
        out.data.reserve(stream.size());
        for (const auto unit : ffmpeg::splitAnnexB(stream)) {
            switch (unitKind(unit)) {
                case UnitKind::sequenceParameters: parameterSets[0].assign(unit.begin(), unit.end()); break;
                case UnitKind::pictureParameters: parameterSets[1].assign(unit.begin(), unit.end()); break;
                case UnitKind::delimiter: break;
                case UnitKind::keyPicture:
                    out.keyframe = true;
                    appendLengthPrefixed(out.data, unit);
                    break;
                case UnitKind::other: appendLengthPrefixed(out.data, unit); break;
            }
        }
        const auto known = static_cast<std::size_t>(
            std::count_if(parameterSets.begin(), parameterSets.end(), [](const Bytes& set) { return !set.empty(); }));
        out.parameterSets.resize(known);
        auto next = out.parameterSets.begin();
        for (const Bytes& set : parameterSets) {
            if (!set.empty()) (next++)->assign(set.begin(), set.end());
        }
    }
};

FfmpegVideoCompressor::FfmpegVideoCompressor() : FfmpegVideoCompressor(Tuning{}) {}

FfmpegVideoCompressor::FfmpegVideoCompressor(Tuning tuning) : tuning_(std::move(tuning)) {}

FfmpegVideoCompressor::~FfmpegVideoCompressor() = default;

void FfmpegVideoCompressor::open(const CompressorSettings& settings) {
    close();
    keepEncoderMemoryCompact();
    // Only H.264 has an encoder that keeps up with live sharing here; the
    // caller falls back to it.
    if (settings.codec != VideoCodec::h264)
        fail(Stage::create, AVERROR_ENCODER_NOT_FOUND, "no hardware encoder for the codec");
    if (settings.width <= 0 || settings.height <= 0 || settings.framesPerSecond <= 0)
        fail(Stage::create, AVERROR(EINVAL), "picture size or frame rate");
    if (!validBitrate(settings.bitrate)) fail(Stage::configure, AVERROR(EINVAL), "bitrate");

    auto session = std::make_unique<Session>();
    session->settings = settings;
    try {
        session->openEncoder(tuning_);
    } catch (const VideoCompressorError&) {
        throw;
    } catch (const std::runtime_error& missing) {
        // No libx264 on this computer.
        fail(Stage::create, AVERROR_ENCODER_NOT_FOUND, missing.what());
    }
    session->preparePlanes();
    session->converter = std::make_unique<ffmpeg::PictureConverter>(settings.width, settings.height, tuning_.threads);
    requestedBitrate_ = settings.bitrate;
    session_ = std::move(session);
}

void FfmpegVideoCompressor::encode(VideoPicture picture, bool forceKeyframe, CompressedPicture& output) {
    if (!session_) fail(Stage::encode, AVERROR(EINVAL), "no session");
    session_->applyBitrate(requestedBitrate_.load());
    session_->converter->convert(picture, &session_->frame);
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
