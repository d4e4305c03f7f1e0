#include "platform/pulse/microphone_pipe_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace orvia {

namespace {

constexpr std::size_t channels = 2;
constexpr std::size_t bytesPerFrame = channels * sizeof(float);
// Each write holds whole frames and at most PIPE_BUF bytes, so that it
// enters the FIFO whole and a reader never finds part of a frame.
constexpr std::size_t framesPerWrite = 480;
static_assert(framesPerWrite * bytesPerFrame <= PIPE_BUF, "a write enters the FIFO whole");
// After a stall of the thread, the ticks missed are made up to this many
// seconds; the plug-in drops what its feed held beyond that anyway.
constexpr double mostCatchUpSeconds = 0.1;

UniqueFd openFifo(const std::filesystem::path& fifo, int flags) {
    UniqueFd fd(::open(fifo.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) throw std::runtime_error("Cannot open " + fifo.string() + ": " + std::strerror(errno));
    return fd;
}

}  // namespace

MicrophonePipeWriter::MicrophonePipeWriter(const std::filesystem::path& fifo,
                                           std::shared_ptr<MicrophonePlugInHost> plugin, double rate)
    : plugin_(std::move(plugin)), rate_(rate) {
    // The reading end first: a FIFO opened for writing without blocking
    // needs a reader.
    readEnd_ = openFifo(fifo, O_RDONLY);
    writeEnd_ = openFifo(fifo, O_WRONLY);
    timer_ = UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    wake_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!timer_.valid() || !wake_.valid() || !armTimer(idleSeconds)) {
        throw std::runtime_error(std::string("Cannot make the microphone's timer: ") + std::strerror(errno));
    }
    thread_ = std::thread([this] { run(); });
}

MicrophonePipeWriter::~MicrophonePipeWriter() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

void MicrophonePipeWriter::setIO(bool on) {
    io_ = on;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

bool MicrophonePipeWriter::armTimer(double seconds) {
    const auto nanoseconds = static_cast<long>(std::lround(seconds * 1e9));
    itimerspec period{};
    period.it_interval.tv_sec = nanoseconds / 1'000'000'000;
    period.it_interval.tv_nsec = nanoseconds % 1'000'000'000;
    period.it_value = period.it_interval;
    return ::timerfd_settime(timer_.get(), 0, &period, nullptr) == 0;
}

void MicrophonePipeWriter::run() {
    ::pthread_setname_np(::pthread_self(), "orvia-mic-feed");
    bool io = false;
    double tick = idleSeconds;
    for (;;) {
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {timer_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof count);
            if (stopping_) return;
            io = io_;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t ticks = 0;
            if (::read(timer_.get(), &ticks, sizeof ticks) != sizeof ticks || ticks == 0) continue;
            // At rest only the margin is kept full: more would be dropped
            // unheard.
            const bool resting = tick == restingSeconds;
            const auto mostTicks = static_cast<std::uint64_t>(std::max(1.0, mostCatchUpSeconds / tick));
            const auto frames = static_cast<std::size_t>(std::lround(rate_ * (resting ? marginSeconds : tick)));
            for (std::uint64_t index = 0; index < std::min(ticks, mostTicks); ++index) {
                write(frames, io);
                endOfTick(tick);
            }
        }
        const double pace = paceFor(io);
        if (pace != tick && armTimer(pace)) tick = pace;
    }
}

double MicrophonePipeWriter::paceFor(bool io) const {
    if (io) return cycleSeconds;
    return sinceRead_ >= unreadSeconds ? restingSeconds : idleSeconds;
}

void MicrophonePipeWriter::write(std::size_t frames, bool io) {
    const auto most = static_cast<std::size_t>(std::lround(rate_ * mostHeldSeconds)) * bytesPerFrame;
    float buffer[framesPerWrite * channels];
    while (frames > 0) {
        const std::size_t count = std::min(frames, framesPerWrite);
        if (io) {
            plugin_->readInput(static_cast<std::uint32_t>(count), sampleTime_, buffer);
            sampleTime_ += static_cast<double>(count);
        } else {
            std::memset(buffer, 0, count * bytesPerFrame);
        }
        const std::size_t bytes = count * bytesPerFrame;
        const std::size_t before = held();
        leastHeld_ = std::min(leastHeld_, before);
        if (before < heldAfterWrite_) sinceRead_ = 0;  // the server read
        if (before + bytes > most) drop(before + bytes - most);
        const bool written = ::write(writeEnd_.get(), buffer, bytes) == static_cast<ssize_t>(bytes);
        heldAfterWrite_ = held();
        if (!written) return;
        frames -= count;
    }
}

void MicrophonePipeWriter::endOfTick(double seconds) {
    const auto margin = static_cast<std::size_t>(std::lround(rate_ * marginSeconds)) * bytesPerFrame;
    // Nobody records: what was written is never heard, and a recorder that
    // starts would hear it first (on PipeWire, as a lasting delay).
    sinceRead_ += seconds;
    if (sinceRead_ >= unreadSeconds) {
        const std::size_t now = held();
        if (now > margin) drop(now - margin);
        heldAfterWrite_ = held();
    }
    windowElapsed_ += seconds;
    if (windowElapsed_ < windowSeconds) return;
    if (leastHeld_ != SIZE_MAX && leastHeld_ > margin) drop(leastHeld_ - margin);
    leastHeld_ = SIZE_MAX;
    windowElapsed_ = 0;
}

std::size_t MicrophonePipeWriter::held() const {
    int bytes = 0;
    if (::ioctl(writeEnd_.get(), FIONREAD, &bytes) != 0 || bytes < 0) return 0;
    return static_cast<std::size_t>(bytes);
}

// The oldest audio in the FIFO goes; it holds whole frames only, so whole
// frames go.
void MicrophonePipeWriter::drop(std::size_t bytes) {
    bytes = (bytes + bytesPerFrame - 1) / bytesPerFrame * bytesPerFrame;
    char scratch[PIPE_BUF];
    while (bytes > 0) {
        const auto got = ::read(readEnd_.get(), scratch, std::min(bytes, sizeof scratch));
        if (got <= 0) return;
        bytes -= static_cast<std::size_t>(got);
    }
}

}  // namespace orvia
