// Encode time per picture of the Linux video compressor, BGRA conversion
// included, on a moving screen-like picture. Reports the median and the 99th
// percentile in milliseconds, and the CPU time of all threads per picture;
// live sharing at 60 frames per second needs the 99th percentile under
// 16.7 ms. Run it on two otherwise idle cores to match the goal:
//   taskset -c 0,1 bench_movie_encoder
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"
#include "platform/ffmpeg/picture_converter.hpp"

namespace orvia {
namespace {

// A desktop-like picture: a gradient with fine static detail ("text"), a
// textured window that slides across and a band that scrolls, so that every
// picture differs from the one before in a good part of the screen.
class MovingScreen {
public:
    MovingScreen(int width, int height)
        : width_(width), height_(height), stride_(static_cast<std::size_t>(width) * 4),
          pixels_(new std::uint8_t[stride_ * static_cast<std::size_t>(height)]) {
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

    // Draws picture `index` and returns it.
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
        return VideoPicture{width_, height_, stride_, std::shared_ptr<const std::uint8_t[]>(pixels_)};
    }

private:
    std::uint8_t* at(int x, int y) {
        return &pixels_[static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * 4];
    }

    int width_;
    int height_;
    std::size_t stride_;
    std::shared_ptr<std::uint8_t[]> pixels_;
};

// CPU time of the whole process (all encoder threads), in seconds.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const char* presetName(int preset) {
    static const char* const names[] = {"ultrafast", "superfast", "veryfast", "faster"};
    return names[preset];
}

void encodePictures(benchmark::State& state) {
    const auto codec = static_cast<VideoCodec>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    FfmpegVideoCompressor::Tuning tuning;
    tuning.threads = 2;
    tuning.h264Preset = tuning.hevcPreset = presetName(static_cast<int>(state.range(3)));
    FfmpegVideoCompressor compressor(tuning);
    compressor.open({codec, width, height, 60, 10'000'000, true});

    MovingScreen screen(width, height);
    std::vector<double> milliseconds;
    std::size_t bytes = 0;
    double cpuSeconds = 0;
    int index = 0;
    for (auto _ : state) {
        const VideoPicture picture = screen.next(index);
        const double cpuStart = processSeconds();
        const auto start = std::chrono::steady_clock::now();
        const CompressedPicture out = compressor.encode(picture, index % 600 == 0);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        cpuSeconds += processSeconds() - cpuStart;
        state.SetIterationTime(elapsed.count());
        milliseconds.push_back(elapsed.count() * 1000);
        bytes += out.data.size();
        ++index;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto percentile = [&](double p) {
        return milliseconds[std::min(milliseconds.size() - 1, static_cast<std::size_t>(p * milliseconds.size()))];
    };
    state.counters["median_ms"] = percentile(0.5);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["max_ms"] = milliseconds.back();
    // CPU time of all threads per picture: less sensitive to other load on the machine.
    state.counters["cpu_ms"] = cpuSeconds * 1000 / index;
    state.counters["Mbit_per_s_at_60"] = static_cast<double>(bytes) * 8 * 60 / 1e6 / static_cast<double>(index);
    state.SetLabel(std::string(codec == VideoCodec::h264 ? "h264 " : "hevc ") + presetName(static_cast<int>(state.range(3))));
}

// Arguments: codec, width, height, preset (0 ultrafast, 1 superfast, 2 veryfast, 3 faster).
BENCHMARK(encodePictures)
    ->ArgNames({"codec", "width", "height", "preset"})
    ->Args({0, 1920, 1080, 2})
    ->Args({0, 1920, 1080, 1})
    ->Args({0, 1920, 1080, 0})
    ->Args({0, 2560, 1440, 2})
    ->Args({0, 2560, 1440, 1})
    ->Args({0, 2560, 1440, 0})
    ->Args({1, 1920, 1080, 0})
    ->Args({1, 2560, 1440, 0})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The BGRA to 4:2:0 conversion alone, in two bands (part of every encode above).
void convertPictures(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    ffmpeg::PictureConverter converter(width, height, 2);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    MovingScreen screen(width, height);
    int index = 0;
    for (auto _ : state) {
        const VideoPicture picture = screen.next(index++);
        const auto start = std::chrono::steady_clock::now();
        converter.convert(picture, frame);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    av_frame_free(&frame);
}

BENCHMARK(convertPictures)
    ->ArgNames({"width", "height"})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvia
