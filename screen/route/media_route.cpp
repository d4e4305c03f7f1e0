/*
 * Paces live video by its acknowledgements. A credit taken in reserveFrame covers one picture;
 * send notes the frame's key and send time; acknowledge matches that key, measures the round trip
 * and feeds it to the credit limit and the bitrate. The capacity callback then runs, as the cue to
 * submit again. attach starts this loop afresh for another channel, and the channel id keeps late
 * acknowledgements from an old one out.
 */
#include "screen/route/media_route.hpp"

#include <algorithm>
#include <utility>

#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/screen_media_frame.hpp"
#include "screen/route/media_route_diagnostics.hpp"

namespace orvia {
namespace {

// The share of each new round trip in the smoothed latency: one late
// acknowledgement moves it a little, a lasting change within a few dozen
// frames.
constexpr double latencySmoothing = 0.1;

}  // namespace

MediaRoute::MediaRoute(const Clocks& clocks, DiagnosticOutput diagnostics)
    : clocks_(clocks), diagnostics_(std::move(diagnostics)), metricStart_(clocks.now()) {}

void MediaRoute::send(WireMessage message) {
    // The body is the encoder's own; reading its header needs no lock.
    std::optional<MediaFrame::Header> frame;
    if (message.kind == MessageKind::videoFrame) {
        try {
            frame = MediaFrame::decodeHeader(message.body);
        } catch (const OrviaError&) {
            // Sent anyway, without bookkeeping.
        }
    }
    const double sentAt = clocks_.uptime();

    std::shared_ptr<MediaSink> channel;
    {
        std::lock_guard guard(lock_);
        if (!channel_) return;
        // This copy keeps the channel alive through the send below, even if attach swaps it out
        // meanwhile.
        channel = channel_;
        // Recorded before the message leaves: a quick acknowledgement on another thread could
        // otherwise arrive before its key is known.
        if (frame) {
            const VideoAcknowledgement key{frame->generation, frame->sequence};
            window_.track(key);
            delivery_.record(key, sentAt);
        }
    }

    if (frame && diagnostics_ && frame->sequence <= 2)
        diagnostics_(mediaDiagnostics::transportLine(frame->sequence, frame->payloadSize, clocks_.uptime()));
    channel->send(std::move(message));
}

bool MediaRoute::reserveFrame() {
    std::lock_guard guard(lock_);
    // While detached, the window is not asked, so no credit is used up.
    return channel_ && window_.reserve();
}

void MediaRoute::releaseFrame() {
    std::lock_guard guard(lock_);
    window_.release();
}

std::int64_t MediaRoute::currentBitrate() const {
    std::lock_guard guard(lock_);
    return quality_.bitrate();
}

// Expects `held` locked and returns with it unlocked, so callers must touch no guarded state
// afterwards. The callback is copied first because setOnCapacity may replace it, and runs unlocked
// because it may call reserveFrame, which takes the same non-recursive mutex.
void MediaRoute::notifyCapacity(std::unique_lock<std::mutex>& held) {
    auto callback = onCapacity_;
    held.unlock();
    if (callback) callback();
}

bool MediaRoute::acknowledge(const VideoAcknowledgement& acknowledgement, const Uuid& channelId) {
    const double now = clocks_.uptime();
    const Date today = clocks_.now();

    std::unique_lock held(lock_);
    if (!channel_ || channelId_ != channelId) {
        notifyCapacity(held);
        return false;
    }
    // An acknowledgement the window turns down changes no estimate, yet the result is true: the
    // channel is the right one, so receiveAcknowledgement gives no reason to close it.
    if (!window_.acknowledge(acknowledgement)) {
        notifyCapacity(held);
        return true;
    }
    const auto roundTrip = delivery_.acknowledge(acknowledgement, now);
    if (!roundTrip) {
        notifyCapacity(held);
        return true;
    }
    // The first sample is taken whole. Later, with latency_ at 0.050 and a round trip of 0.150,
    // latency_ becomes 0.060 and the pressure 0.150; a next round trip of 0.040 makes both 0.058.
    // Taking the larger value lets a spike act at once and fade slowly.
    latency_ = latency_ == 0 ? *roundTrip : latencySmoothing * *roundTrip + (1 - latencySmoothing) * latency_;
    const double pressure = std::max(*roundTrip, latency_);
    window_.adjust(pacingFrameRate, pressure);
    quality_.update(pressure, now);

    metricFrames_ += 1;
    std::string line;
    const double elapsed = today.secondsSince(metricStart_);
    // The interval check also keeps the divisor above zero: 120 frames in 2.0 seconds give 60.0.
    // The line is built here because it reads guarded state, and written once the lock is
    // released.
    if (diagnostics_ && elapsed >= diagnosticsInterval) {
        line = mediaDiagnostics::receiverLine(static_cast<double>(metricFrames_) / elapsed, latency_ * 1000,
                                              quality_.bitrate(), window_.count(), window_.limit());
        metricFrames_ = 0;
        metricStart_ = today;
    }
    notifyCapacity(held);
    if (!line.empty()) diagnostics_(line);
    return true;
}

std::optional<std::string> MediaRoute::receiveAcknowledgement(const Bytes& body, const Uuid& channelId) {
    VideoAcknowledgement acknowledgement;
    try {
        acknowledgement = json::decode<VideoAcknowledgement>(body);
    } catch (const json::JsonError&) {
        return "Invalid video acknowledgement";
    }
    if (!acknowledge(acknowledgement, channelId)) return "Invalid video session";
    return std::nullopt;
}

void MediaRoute::attach(std::shared_ptr<MediaSink> channel) {
    // Read before the move below empties `channel`.
    const Uuid id = channel ? channel->id() : nilUuid;
    const Date today = clocks_.now();
    std::shared_ptr<MediaSink> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(channel_, std::move(channel));
        channelId_ = id;
        window_ = VideoFrameWindow();
        delivery_ = VideoDeliveryMonitor();
        quality_ = VideoBitrateController(initialBitrate);
        latency_ = 0;
        metricStart_ = today;
        metricFrames_ = 0;
    }
    // `previous` is let go outside the lock, in case it was the last owner.
}

void MediaRoute::reset() {
    std::lock_guard guard(lock_);
    // Both hold keys of frames in flight, recorded as pairs by send, so they are replaced
    // together.
    window_ = VideoFrameWindow();
    delivery_ = VideoDeliveryMonitor();
}

bool MediaRoute::isStalled(double now) const {
    std::lock_guard guard(lock_);
    return delivery_.isStalled(now, stallThreshold);
}

void MediaRoute::setOnCapacity(std::function<void()> callback) {
    std::function<void()> previous;
    std::lock_guard guard(lock_);
    previous = std::exchange(onCapacity_, std::move(callback));
    // Destroyed after the lock is released (declared before the guard).
}

MediaRoute::Snapshot MediaRoute::snapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{.attached = channel_ != nullptr,
                    .count = window_.count(),
                    .limit = window_.limit(),
                    .unacknowledged = window_.sent().size(),
                    .bitrate = quality_.bitrate(),
                    .latency = latency_};
}

}  // namespace orvia
