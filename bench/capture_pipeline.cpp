// Time per frame of the capture path on a real X display: a private Xvfb of
// 1920 x 1080 whose whole screen changes every frame, grabbed through MIT-SHM
// (after XDamage reports the change), then converted and encoded as H.264 by
// the host's compressor, one frame every 1/60 s. Reported in milliseconds:
// the whole path from the start of the grab to the encoded frame (median and
// 99th percentile), the grab alone, and the conversion to 4:2:0 alone (timed
// on the same pictures, outside the path, since the compressor converts
// inside `encode`). Goal: the path's 99th percentile under 16.7 ms, the
// conversion under 3 ms. Run it on two otherwise idle cores; the X server it
// starts inherits the pinning:
//   taskset -c 0,1 bench_capture_pipeline
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

#include "bench/measures.hpp"
#include "bench/screen_painter.hpp"
#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"
#include "platform/ffmpeg/picture_converter.hpp"
#include "platform/x11/x11_screen_grabber.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int framesPerSecond = 60;
constexpr int frames = 600;

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_CapturePipeline(benchmark::State& state) {
    testing::VirtualDisplay display(width, height);
    ScreenPainter painter(display.name(), width, height);
    X11ScreenGrabber grabber(display.name(), std::nullopt, ScreenRect{0, 0, width, height}, width, height, 6);
    grabber.open();
    FfmpegVideoCompressor compressor;
    compressor.open(CompressorSettings{VideoCodec::h264, width, height, framesPerSecond, 10'000'000, true});
    ffmpeg::PictureConverter converter(width, height, 2);
    AVFrame* frame = av_frame_alloc();
    frame->format = 0;  // AV_PIX_FMT_YUV420P
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0) throw std::runtime_error("no picture buffer");

    CompressedPicture encoded;
    Times path;
    Times grab;
    Times conversion;
    int missed = 0;
    for (auto _ : state) {
        const auto interval = std::chrono::microseconds(1'000'000 / framesPerSecond);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            painter.paint(i);
            const auto start = std::chrono::steady_clock::now();
            std::optional<CaptureSample> sample;
            if (grabber.changed()) sample = grabber.grab();
            grab.add(since(start));
            if (!sample || !sample->picture) {
                ++missed;
                continue;
            }
            compressor.encode(*sample->picture, i % framesPerSecond == 0, encoded);
            benchmark::DoNotOptimize(encoded.data.data());
            path.add(since(start));

            const auto converting = std::chrono::steady_clock::now();
            converter.convert(*sample->picture, frame);
            conversion.add(since(converting));

            next += interval;
            std::this_thread::sleep_until(next);
        }
    }
    av_frame_free(&frame);
    state.counters["path_median_ms"] = path.percentile(0.5);
    state.counters["path_p99_ms"] = path.percentile(0.99);
    state.counters["grab_median_ms"] = grab.percentile(0.5);
    state.counters["grab_p99_ms"] = grab.percentile(0.99);
    state.counters["convert_median_ms"] = conversion.percentile(0.5);
    state.counters["convert_p99_ms"] = conversion.percentile(0.99);
    state.counters["missed_frames"] = missed;
}

BENCHMARK(BM_CapturePipeline)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvia
