#include "platform/x11/x11_capture_stream.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "base/log.hpp"

namespace orvia {

X11CaptureStream::X11CaptureStream(std::string display, std::optional<xcb_window_t> window, ScreenRect region,
                                   CaptureStreamConfiguration configuration, CaptureStreamOutput output)
    : configuration_(configuration),
      output_(std::move(output)),
      grabber_(std::move(display), window, region, configuration.width, configuration.height,
               static_cast<std::size_t>(std::max(configuration.queueDepth, 1))),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_ < 0) throw std::runtime_error("The capture cannot be started.");
}

X11CaptureStream::~X11CaptureStream() {
    stop();
    ::close(wake_);
}

void X11CaptureStream::start() {
    grabber_.open();
    std::uint64_t pending = 0;
    while (::read(wake_, &pending, sizeof pending) > 0) {
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void X11CaptureStream::stop() {
    running_ = false;
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void X11CaptureStream::post(CaptureSample sample) {
    output_.sampleQueue->post(
        [onSample = output_.onSample, sample = std::move(sample)]() mutable { onSample(std::move(sample)); });
}

void X11CaptureStream::wait(int display, std::optional<Clock::time_point> until) {
    pollfd watched[2] = {{wake_, POLLIN, 0}, {display, POLLIN, 0}};
    timespec timeout{};
    if (until) {
        const auto left = std::max(*until - Clock::now(), Clock::duration::zero());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
        timeout.tv_sec = static_cast<time_t>(seconds.count());
        timeout.tv_nsec = static_cast<long>(rest.count());
    }
    // An interruption returns early too: the caller looks again.
    ::ppoll(watched, display < 0 ? 1 : 2, until ? &timeout : nullptr, nullptr);
}

void X11CaptureStream::run() {
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(configuration_.framesPerSecond, 1)));
    std::optional<Clock::time_point> lastGrab;
    while (running_) {
        try {
            // A change is grabbed as soon as the server reports it, but no
            // sooner than one frame interval after the last grab.
            if (!grabber_.changed()) {
                wait(grabber_.fileDescriptor(), std::nullopt);
                continue;
            }
            if (lastGrab && Clock::now() < *lastGrab + interval) {
                wait(-1, *lastGrab + interval);
                continue;
            }
            lastGrab = Clock::now();
            if (auto sample = grabber_.grab()) post(std::move(*sample));
        } catch (const std::exception& error) {
            Logger("Capture").error(std::string("Capture stopped: ") + error.what());
            running_ = false;
            if (output_.onStop) output_.onStop(error.what());
            return;
        }
    }
}

}  // namespace orvia
