// Time per picture of the Linux video compressor, BGRA conversion included,
// on moving screen-like pictures, against a plain reference path built from
// the libraries alone: libswscale with its default flags (bicubic, its own
// slice threads) into yuv420p, then libavcodec's libx264 with the same
// encoder settings. Both paths encode the same pre-generated pictures in the
// same run, picture by picture in turn, and the ratios of their medians and
// 99th percentiles are reported (below 1: ours is faster). Live sharing at 60
// frames per second needs the 99th percentile under 16.7 ms. Run it on two
// otherwise idle cores to match the goal:
//   taskset -c 0,1 bench_movie_encoder
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "bench/measures.hpp"
#include "platform/ffmpeg/ffmpeg_handles.hpp"
#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"
#include "platform/ffmpeg/picture_converter.hpp"

namespace orvia {
namespace {

constexpr int threads = 2;
constexpr int framesPerSecond = 60;
constexpr std::int64_t bitrate = 10'000'000;

// A desktop-like picture: a gradient with fine static detail ("text"), a
// textured window that slides across and a band that scrolls, so that every
// picture differs from the one before in a good part of the screen.
class MovingScreen {
public:
    MovingScreen(int width, int height)
        : width_(width), height_(height), stride_(static_cast<std::size_t>(width) * 4),
          pixels_(stride_ * static_cast<std::size_t>(height)) {
        std::uint32_t seed = 12345;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const bool ink = (y % 18) < 12 && (seed >> 28) < 5;  // rows of glyph-like dots
                std::uint8_t* p = at(x, y);
                p[0] = ink ? 30 : static_cast<std::uint8_t>(180 + x * 60 / width);
                p[1] = ink ? 30 : static_cast<std::uint8_t>(190 + y * 50 / height);
                p[2] = ink ? 30 : 200;
                p[3] = 255;
            }
        }
    }

    // Draws picture `index` and returns a copy of it.
    VideoPicture next(int index) {
        const int box = height_ / 3;
        const int band = height_ / 10;
        const int x0 = (index * 23) % (width_ - box);
        const int y0 = (index * 7) % (height_ - band - box);
        for (int y = y0; y < y0 + box; ++y) {
            for (int x = x0; x < x0 + box; ++x) {
                std::uint8_t* p = at(x, y);
                p[0] = static_cast<std::uint8_t>((x - x0) * 7 + index * 5);
                p[1] = static_cast<std::uint8_t>((y - y0) * 5 + index * 3);
                p[2] = static_cast<std::uint8_t>(((x ^ y) & 16) != 0 ? 220 : 40);
            }
        }
        for (int y = 0; y < band; ++y) {
            for (int x = 0; x < width_; ++x) {
                std::uint8_t* p = at(x, height_ - band + y);
                const int u = x + index * 9;
                p[0] = p[1] = p[2] = ((u / 3 + y) % 11) < 4 ? 20 : 235;
            }
        }
        auto copy = std::make_shared<std::uint8_t[]>(pixels_.size());
        std::memcpy(copy.get(), pixels_.data(), pixels_.size());
        return VideoPicture{width_, height_, stride_, std::move(copy)};
    }

private:
    std::uint8_t* at(int x, int y) {
        return &pixels_[static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * 4];
    }

    int width_;
    int height_;
    std::size_t stride_;
    std::vector<std::uint8_t> pixels_;
};

// Pictures made before any timing, many more bytes than the caches hold, so
// that every picture comes from memory as a freshly captured one would.
// Played forwards and backwards, so that the motion never jumps.
class Pictures {
public:
    static constexpr int count = 16;

    Pictures(int width, int height) {
        MovingScreen screen(width, height);
        for (int i = 0; i < count; ++i) pictures_.push_back(screen.next(i));
    }

    const VideoPicture& operator[](int index) const {
        const int phase = index % (2 * count - 2);
        return pictures_[static_cast<std::size_t>(phase < count ? phase : 2 * count - 2 - phase)];
    }

private:
    std::vector<VideoPicture> pictures_;
};

const char* presetName(int preset) {
    static const char* const names[] = {"ultrafast", "superfast", "veryfast", "faster"};
    return names[preset];
}

template <typename Work>
double millisecondsOf(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void check(int status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
}

// The reference path: what a program gets from the libraries with their
// defaults and the encoder settings of ours, without any code of ours.
class ReferencePath {
public:
    ReferencePath(int width, int height, const std::string& preset) {
        scaler_.reset(sws_alloc_context());
        av_opt_set_int(scaler_.get(), "srcw", width, 0);
        av_opt_set_int(scaler_.get(), "srch", height, 0);
        av_opt_set_int(scaler_.get(), "src_format", AV_PIX_FMT_BGR0, 0);
        av_opt_set_int(scaler_.get(), "dstw", width, 0);
        av_opt_set_int(scaler_.get(), "dsth", height, 0);
        av_opt_set_int(scaler_.get(), "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(scaler_.get(), "sws_flags", SWS_BICUBIC, 0);  // the default of FFmpeg's scale filter
        av_opt_set_int(scaler_.get(), "threads", threads, 0);       // as the scale filter sets it
        check(sws_init_context(scaler_.get(), nullptr, nullptr), "sws_init_context");
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        context_.reset(avcodec_alloc_context3(codec));
        context_->width = width;
        context_->height = height;
        context_->time_base = AVRational{1, framesPerSecond};
        context_->framerate = AVRational{framesPerSecond, 1};
        context_->pix_fmt = AV_PIX_FMT_YUV420P;
        context_->max_b_frames = 0;
        context_->thread_count = threads;
        context_->color_range = AVCOL_RANGE_MPEG;
        context_->colorspace = AVCOL_SPC_BT709;
        context_->color_primaries = AVCOL_PRI_BT709;
        context_->color_trc = AVCOL_TRC_BT709;
        context_->bit_rate = bitrate;
        context_->rc_max_rate = bitrate;
        context_->rc_buffer_size = static_cast<int>(bitrate / 4);
        av_opt_set(context_->priv_data, "preset", preset.c_str(), 0);
        av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context_->priv_data, "forced-idr", "1", 0);
        av_opt_set(context_->priv_data, "x264-params",
                   "keyint=infinite:scenecut=0:bframes=0:rc-lookahead=0:sync-lookahead=0:repeat-headers=1:annexb=1", 0);
        check(avcodec_open2(context_.get(), codec, nullptr), "avcodec_open2");

        source_.reset(av_frame_alloc());
        source_->format = AV_PIX_FMT_BGR0;
        source_->width = width;
        source_->height = height;
        converted_.reset(av_frame_alloc());
        converted_->format = AV_PIX_FMT_YUV420P;
        converted_->width = width;
        converted_->height = height;
        check(av_frame_get_buffer(converted_.get(), 0), "av_frame_get_buffer");
        packet_.reset(av_packet_alloc());
    }

    std::size_t encode(const VideoPicture& picture, bool keyframe) {
        source_->data[0] = const_cast<std::uint8_t*>(picture.pixels.get());
        source_->linesize[0] = static_cast<int>(picture.bytesPerRow);
        check(av_frame_make_writable(converted_.get()), "av_frame_make_writable");
        check(sws_scale_frame(scaler_.get(), converted_.get(), source_.get()), "sws_scale_frame");
        converted_->pts = timestamp_++;
        converted_->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        check(avcodec_send_frame(context_.get(), converted_.get()), "avcodec_send_frame");
        check(avcodec_receive_packet(context_.get(), packet_.get()), "avcodec_receive_packet");
        const auto size = static_cast<std::size_t>(packet_->size);
        av_packet_unref(packet_.get());
        return size;
    }

private:
    ffmpeg::ScaleContextHandle scaler_;
    ffmpeg::CodecContextHandle context_;
    ffmpeg::FrameHandle source_;
    ffmpeg::FrameHandle converted_;
    ffmpeg::PacketHandle packet_;
    std::int64_t timestamp_ = 0;
};

// Ours and the reference on the same pictures, one picture through each in
// turn (which goes first alternates); keyframes at the movie encoder's
// cadence of one a second.
void oursAgainstReference(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Pictures pictures(width, height);
    FfmpegVideoCompressor::Tuning tuning;
    tuning.threads = threads;
    FfmpegVideoCompressor compressor(tuning);
    compressor.open({VideoCodec::h264, width, height, framesPerSecond, bitrate, true});
    ReferencePath reference(width, height, tuning.preset);
    CompressedPicture output;

    Times ours;
    Times theirs;
    Times ourKeyframes;  // one a second: above the 99th percentile's share, so they set it
    std::size_t ourBytes = 0;
    std::size_t theirBytes = 0;
    int index = 0;
    for (auto _ : state) {
        const VideoPicture& picture = pictures[index];
        const bool keyframe = index % framesPerSecond == 0;
        const auto runOurs = [&] {
            const double ms = millisecondsOf([&] { compressor.encode(picture, keyframe, output); });
            ours.add(ms);
            if (keyframe) ourKeyframes.add(ms);
            ourBytes += output.data.size();
            return ms;
        };
        const auto runTheirs = [&] {
            theirs.add(millisecondsOf([&] { theirBytes += reference.encode(picture, keyframe); }));
        };
        double ms = 0;
        if (index % 2 == 0) {
            ms = runOurs();
            runTheirs();
        } else {
            runTheirs();
            ms = runOurs();
        }
        state.SetIterationTime(ms / 1000);
        ++index;
    }
    const double ourMedian = ours.percentile(0.5);
    const double ourP99 = ours.percentile(0.99);
    const double theirMedian = theirs.percentile(0.5);
    const double theirP99 = theirs.percentile(0.99);
    state.counters["median_ms"] = ourMedian;
    state.counters["p99_ms"] = ourP99;
    state.counters["ref_median_ms"] = theirMedian;
    state.counters["ref_p99_ms"] = theirP99;
    state.counters["keyframe_median_ms"] = ourKeyframes.percentile(0.5);
    state.counters["median_ratio"] = ourMedian / theirMedian;
    state.counters["p99_ratio"] = ourP99 / theirP99;
    state.counters["Mbit_per_s_at_60"] = static_cast<double>(ourBytes) * 8 * 60 / 1e6 / index;
    state.counters["ref_Mbit_per_s_at_60"] = static_cast<double>(theirBytes) * 8 * 60 / 1e6 / index;
    state.SetLabel("h264 " + tuning.preset + ", ratios: ours / reference");
}

BENCHMARK(oursAgainstReference)
    ->ArgNames({"width", "height"})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Our path alone at the presets, for choosing one.
void encodePictures(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    FfmpegVideoCompressor::Tuning tuning;
    tuning.threads = threads;
    tuning.preset = presetName(static_cast<int>(state.range(2)));
    FfmpegVideoCompressor compressor(tuning);
    compressor.open({VideoCodec::h264, width, height, framesPerSecond, bitrate, true});
    const Pictures pictures(width, height);
    CompressedPicture output;

    Times times;
    std::size_t bytes = 0;
    double cpuSeconds = 0;
    int index = 0;
    for (auto _ : state) {
        const double cpuStart = processSeconds();
        const double ms =
            millisecondsOf([&] { compressor.encode(pictures[index], index % framesPerSecond == 0, output); });
        cpuSeconds += processSeconds() - cpuStart;
        state.SetIterationTime(ms / 1000);
        times.add(ms);
        bytes += output.data.size();
        ++index;
    }
    state.counters["median_ms"] = times.percentile(0.5);
    state.counters["p99_ms"] = times.percentile(0.99);
    // CPU time of all threads per picture: less sensitive to other load on the machine.
    state.counters["cpu_ms"] = cpuSeconds * 1000 / index;
    state.counters["Mbit_per_s_at_60"] = static_cast<double>(bytes) * 8 * 60 / 1e6 / static_cast<double>(index);
    state.SetLabel("h264 " + tuning.preset);
}

// Arguments: width, height, preset (0 ultrafast, 1 superfast, 2 veryfast, 3 faster).
BENCHMARK(encodePictures)
    ->ArgNames({"width", "height", "preset"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({2560, 1440, 0})
    ->Args({2560, 1440, 1})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The BGRA to 4:2:0 conversion alone, in two bands (part of every encode
// above), on the same pictures: the converter's fastest method, and
// libswscale alone for comparison.
void convertPictures(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto method = state.range(2) == 0 ? ffmpeg::PictureConverter::Method::fastest
                                            : ffmpeg::PictureConverter::Method::libswscale;
    ffmpeg::PictureConverter converter(width, height, threads, method);
    const ffmpeg::FrameHandle owned(av_frame_alloc());
    AVFrame* frame = owned.get();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    check(av_frame_get_buffer(frame, 0), "av_frame_get_buffer");
    const Pictures pictures(width, height);
    Times times;
    int index = 0;
    for (auto _ : state) {
        const double ms = millisecondsOf([&] { converter.convert(pictures[index++], frame); });
        state.SetIterationTime(ms / 1000);
        times.add(ms);
    }
    state.counters["median_ms"] = times.percentile(0.5);
    state.counters["p99_ms"] = times.percentile(0.99);
    state.SetLabel(method == ffmpeg::PictureConverter::Method::fastest ? "fastest" : "libswscale");
}

// Arguments: width, height, method (0 fastest, 1 libswscale).
BENCHMARK(convertPictures)
    ->ArgNames({"width", "height", "method"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({2560, 1440, 0})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The conversion in two bands while another thread of the same process spins
// on the same two cores, as when the encoder shares a small machine with
// other work: the two-band converter and a one-band converter convert the
// same pictures in turn, and the ratios of their medians and 99th percentiles
// say whether the second band ever makes the picture wait for a thread that
// is not running.
void convertBesideBusyThread(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &all)) continue;
        CPU_SET(cpu, &two);
        ++taken;
    }
    // Threads started from here on inherit the two cores.
    sched_setaffinity(0, sizeof two, &two);
    std::atomic<bool> spinning{true};
    std::thread busy([&] {
        while (spinning.load(std::memory_order_relaxed)) {
        }
    });
    {
        ffmpeg::PictureConverter banded(width, height, threads);
        ffmpeg::PictureConverter single(width, height, 1);
        const ffmpeg::FrameHandle owned(av_frame_alloc());
        AVFrame* frame = owned.get();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        check(av_frame_get_buffer(frame, 0), "av_frame_get_buffer");
        const Pictures pictures(width, height);
        Times ours;
        Times oneBand;
        int index = 0;
        for (auto _ : state) {
            const VideoPicture& picture = pictures[index++];
            const double ms = millisecondsOf([&] { banded.convert(picture, frame); });
            oneBand.add(millisecondsOf([&] { single.convert(picture, frame); }));
            state.SetIterationTime(ms / 1000);
            ours.add(ms);
        }
        state.counters["median_ms"] = ours.percentile(0.5);
        state.counters["p99_ms"] = ours.percentile(0.99);
        state.counters["median_ratio"] = ours.percentile(0.5) / oneBand.percentile(0.5);
        state.counters["p99_ratio"] = ours.percentile(0.99) / oneBand.percentile(0.99);
        state.SetLabel("two bands / one band, beside a busy thread on two cores");
    }
    spinning = false;
    busy.join();
    sched_setaffinity(0, sizeof all, &all);
}

BENCHMARK(convertBesideBusyThread)
    ->ArgNames({"width", "height"})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvia
