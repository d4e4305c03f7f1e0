#include "platform/x11/x11_capture_stream.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <stdexcept>

#include "base/log.hpp"

namespace orvia {

X11CaptureStream::X11CaptureStream(std::string display, std::optional<xcb_window_t> window, ScreenRect region,
                                   CaptureStreamConfiguration configuration, CaptureStreamOutput output,
                                   DescriptorWait& waits)
    : configuration_(configuration),
      output_(std::move(output)),
      returned_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      grabber_(std::move(display), window, region, configuration.width, configuration.height,
               static_cast<std::size_t>(std::clamp(configuration.queueDepth, 1, maximumHeldPictures))),
      waits_(waits),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!wake_.valid() || !returned_.valid()) throw std::runtime_error("The capture cannot be started.");
    grabber_.setOnBufferReturned([fd = returned_.get()] {
        const std::uint64_t one = 1;
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    });
}

X11CaptureStream::~X11CaptureStream() { stop(); }

void X11CaptureStream::start() {
    grabber_.open();
    std::uint64_t pending = 0;
    while (::read(wake_.get(), &pending, sizeof pending) > 0) {
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void X11CaptureStream::stop() {
    running_ = false;
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void X11CaptureStream::post(CaptureSample sample) {
    output_.sampleQueue->post(
        [onSample = output_.onSample, sample = std::move(sample)]() mutable { onSample(std::move(sample)); });
}

void X11CaptureStream::wait(int display, std::optional<double> until) {
    pollfd watched[2] = {{wake_.get(), POLLIN, 0}, {display, POLLIN, 0}};
    // Any return, an interruption too, has the caller look again.
    waits_.wait(std::span<pollfd>(watched, display < 0 ? 1u : 2u), until);
}

void X11CaptureStream::waitForBuffer(int display) {
    std::uint64_t pending = 0;
    while (::read(returned_.get(), &pending, sizeof pending) > 0) {
    }
    // A buffer that came back before the drain above is found here; one that
    // comes back after it makes the eventfd readable.
    if (grabber_.hasFreeBuffer()) return;
    // The display wakes it too, so that the caller reads what the server
    // sent (a shared window that went away) while it waits.
    pollfd watched[3] = {{wake_.get(), POLLIN, 0}, {returned_.get(), POLLIN, 0}, {display, POLLIN, 0}};
    waits_.wait(watched, std::nullopt);
}

void X11CaptureStream::stopped(const CaptureEnd& end) {
    Logger("Capture").error("Capture stopped: " + end.text);
    running_ = false;
    if (output_.onStop) output_.onStop(end);
}

void X11CaptureStream::run() {
    const double interval = 1.0 / std::max(configuration_.framesPerSecond, 1);
    std::optional<double> lastGrab;
    while (running_) {
        try {
            // A change is grabbed as soon as the server reports it, but no
            // sooner than one frame interval after the last grab.
            if (!grabber_.changed()) {
                wait(grabber_.fileDescriptor(), std::nullopt);
                continue;
            }
            if (lastGrab && waits_.clocks().uptime() < *lastGrab + interval) {
                wait(-1, *lastGrab + interval);
                continue;
            }
            if (!grabber_.hasFreeBuffer()) {
                waitForBuffer(grabber_.fileDescriptor());
                continue;
            }
            lastGrab = waits_.clocks().uptime();
            if (auto sample = grabber_.grab()) post(std::move(*sample));
        } catch (const CaptureSourceGone& gone) {
            stopped(CaptureEnd::sourceGone(gone.what()));
            return;
        } catch (const std::exception& error) {
            stopped(CaptureEnd::failed(error.what()));
            return;
        }
    }
}

}  // namespace orvia
