#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/date.hpp"
#include "base/uuid.hpp"
#include "core/pacing/video_bitrate_controller.hpp"
#include "core/pacing/video_delivery_monitor.hpp"
#include "core/pacing/video_frame_window.hpp"
#include "core/records/screen_acknowledgement.hpp"
#include "core/wire/wire_message.hpp"
#include "screen/route/media_sink.hpp"

namespace orvia {

// The send route of live video, between the capture engine and the media
// channel. It sends the encoder's `videoFormat` and `videoFrame` messages,
// hands out and takes back the frame credits that pace the capture engine, and
// turns each `videoAck` into a smoothed round trip, a credit limit and a target
// bitrate.
//
// One lock guards all state. It is taken on the capture queue, the encoder
// output queue, the media channel's queue and the main thread, held only for
// bookkeeping, never together with another lock, and released before the
// message is handed to the channel or `onCapacity` runs. Clocks are read and
// diagnostic lines written outside it.
class MediaRoute {
public:
    // A new stream starts at the lowest rate and rises as the
    // acknowledgements show room, rather than flooding a slow link at once.
    static constexpr std::int64_t initialBitrate = VideoBitrateController::floor;
    // Seconds without progress before the stream counts as stalled; the
    // session then recovers or ends it, as it does a controller silent as
    // long. Long enough for a phone that pauses decoding for a moment.
    static constexpr double stallThreshold = 6.0;
    // The frame rate the credit limit assumes: the highest a phone asks for,
    // so that credits never hold back a stream that runs at full rate.
    static constexpr std::int64_t pacingFrameRate = 60;
    static constexpr double diagnosticsInterval = 2.0;  // seconds between receiver lines

    // Receives the diagnostic lines; left empty unless diagnostics were asked
    // for, in which case nothing is formatted either.
    using DiagnosticOutput = std::function<void(const std::string& line)>;

    explicit MediaRoute(const Clocks& clocks, DiagnosticOutput diagnostics = nullptr);
    MediaRoute(const MediaRoute&) = delete;
    MediaRoute& operator=(const MediaRoute&) = delete;

    // Sends an encoder message on the media channel, recording a decodable
    // `videoFrame` as in flight. Dropped while detached; never fails.
    void send(WireMessage message);

    // Takes a frame credit; false while detached or while the window is full.
    bool reserveFrame();

    // Gives back a credit whose picture produced no frame.
    void releaseFrame();

    // The target encoder bitrate in bit/s.
    std::int64_t currentBitrate() const;

    // Applies an acknowledgement that came in on the channel `channelId`.
    // False when that is not the attached media channel. Calls `onCapacity`
    // in every case.
    bool acknowledge(const VideoAcknowledgement& acknowledgement, const Uuid& channelId);

    // The `videoAck` fast path, run on the channel's own queue for a channel
    // accepted on the video port: decodes the body and applies it. Returns the
    // reason to close the channel with, or nothing.
    std::optional<std::string> receiveAcknowledgement(const Bytes& body, const Uuid& channelId);

    // Attaches a media channel (nullptr detaches) with fresh credits, the
    // initial bitrate and no latency sample.
    void attach(std::shared_ptr<MediaSink> channel);

    // Once per capture start: fresh credits and delivery bookkeeping; the
    // bitrate and latency estimate survive.
    void reset();

    // Whether video stalled at `now` (system uptime, seconds).
    bool isStalled(double now) const;

    // Called after every acknowledgement, outside the lock. The owner passes a
    // closure that holds the capture engine weakly and asks it to submit.
    void setOnCapacity(std::function<void()> callback);

    // A copy of the pacing state, for diagnostics and tests.
    struct Snapshot {
        bool attached = false;
        std::int64_t count = 0;
        std::int64_t limit = 0;
        std::size_t unacknowledged = 0;
        std::int64_t bitrate = 0;
        double latency = 0;
    };
    Snapshot snapshot() const;

private:
    void notifyCapacity(std::unique_lock<std::mutex>& held);

    const Clocks& clocks_;
    const DiagnosticOutput diagnostics_;

    mutable std::mutex lock_;
    std::shared_ptr<MediaSink> channel_;
    Uuid channelId_;
    VideoFrameWindow window_;
    VideoDeliveryMonitor delivery_;
    VideoBitrateController quality_{initialBitrate};
    double latency_ = 0;  // smoothed round trip in seconds; 0 = no sample yet
    std::function<void()> onCapacity_;
    Date metricStart_;
    std::int64_t metricFrames_ = 0;
};

}  // namespace orvia
