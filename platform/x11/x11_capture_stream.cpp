#include "platform/x11/x11_capture_stream.hpp"

#include <algorithm>
#include <chrono>

#include "base/log.hpp"

namespace orvia {

X11CaptureStream::X11CaptureStream(std::string display, std::optional<xcb_window_t> window, ScreenRect region,
                                   CaptureStreamConfiguration configuration, CaptureStreamOutput output)
    : configuration_(configuration),
      output_(std::move(output)),
      grabber_(std::move(display), window, region, configuration.width, configuration.height,
               static_cast<std::size_t>(std::max(configuration.queueDepth, 1))) {}

X11CaptureStream::~X11CaptureStream() { stop(); }

void X11CaptureStream::start() {
    grabber_.open();
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void X11CaptureStream::stop() {
    running_ = false;
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void X11CaptureStream::post(CaptureSample sample) {
    output_.sampleQueue->post(
        [onSample = output_.onSample, sample = std::move(sample)]() mutable { onSample(std::move(sample)); });
}

void X11CaptureStream::run() {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(configuration_.framesPerSecond, 1)));
    auto next = Clock::now();
    while (running_) {
        try {
            tick();
        } catch (const std::exception& error) {
            Logger("Capture").error(std::string("Capture stopped: ") + error.what());
            running_ = false;
            if (output_.onStop) output_.onStop(error.what());
            return;
        }
        next += interval;
        const auto now = Clock::now();
        if (next < now) next = now;  // a late tick is not caught up
        std::this_thread::sleep_until(next);
    }
}

void X11CaptureStream::tick() {
    if (!grabber_.changed()) return;
    if (auto sample = grabber_.grab()) post(std::move(*sample));
}

}  // namespace orvia
