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
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "bench/measures.hpp"
#include "platform/ffmpeg/ffmpeg_video_compressor.hpp"
#include "platform/ffmpeg/picture_converter.hpp"
#include "platform/x11/x11_handles.hpp"
#include "platform/x11/x11_screen_grabber.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int framesPerSecond = 60;
constexpr int frames = 600;

// Paints the whole screen differently every frame: tiles whose colours
// shift, and rows of small glyph-like marks that move, so that the encoder
// sees detail and motion everywhere.
class ScreenPainter {
public:
    explicit ScreenPainter(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        xcb_connection_t* c = connection_.get();
        if (xcb_connection_has_error(c)) throw std::runtime_error("no X display");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window_ = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window_);
        gc_ = xcb_generate_id(c);
        xcb_create_gc(c, gc_, window_, 0, nullptr);
        sync();
    }

    void paint(int index) {
        xcb_connection_t* c = connection_.get();
        constexpr int tile = 120;
        for (int ty = 0; ty < height; ty += tile) {
            for (int tx = 0; tx < width; tx += tile) {
                const std::uint32_t colour = static_cast<std::uint32_t>(((tx * 3 + index * 5) & 0xff) << 16 |
                                                                        ((ty * 2 + index * 3) & 0xff) << 8 |
                                                                        ((tx + ty + index * 7) & 0xff));
                xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &colour);
                const xcb_rectangle_t box{static_cast<std::int16_t>(tx), static_cast<std::int16_t>(ty), tile, tile};
                xcb_poly_fill_rectangle(c, window_, gc_, 1, &box);
            }
        }
        const std::uint32_t ink = 0x202020;
        xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &ink);
        std::vector<xcb_rectangle_t> marks;
        std::uint32_t seed = static_cast<std::uint32_t>(index) * 2654435761u;
        for (int y = 8; y < height; y += 18) {
            for (int x = (index * 4) % 24; x < width; x += 24) {
                seed = seed * 1664525u + 1013904223u;
                if ((seed >> 29) < 5)
                    marks.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 7, 10});
            }
        }
        xcb_poly_fill_rectangle(c, window_, gc_, static_cast<std::uint32_t>(marks.size()), marks.data());
        sync();
    }

private:
    void sync() {
        xcb_connection_t* c = connection_.get();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    XcbConnectionHandle connection_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
};

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_CapturePipeline(benchmark::State& state) {
    testing::VirtualDisplay display(width, height);
    ScreenPainter painter(display.name());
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
