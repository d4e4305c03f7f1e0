#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/executor.hpp"
#include "base/uuid.hpp"
#include "core/records/audio.hpp"
#include "services/audio/audio_capture_system.hpp"
#include "services/audio/host_audio.hpp"

namespace orvia {

// The output of one capture: converts its buffers to the phone's format and
// cuts them into `audioPacket` messages of at most 7,680 bytes with
// consecutive sequence numbers from 1. While more than three packets wait for
// their send, further chunks are dropped (their numbers stay used, so the
// phone sees a gap). Every call runs on `queue`, where all its state lives.
class AudioSink : public std::enable_shared_from_this<AudioSink> {
public:
    static constexpr int maximumInFlight = 3;
    static constexpr const char* stoppedText = "Mac audio capture stopped. Select iPhone again to retry.";

    // `queue` must outlive every send completion: the sink posts them back
    // to it through the shared handle.
    AudioSink(Uuid id, std::shared_ptr<AudioPacketSink> channel, std::function<void(const AudioPacket&)> onPacket,
              std::shared_ptr<Executor> queue);

    Executor& queue() const { return *queue_; }

    // A captured buffer; ignored once ended.
    void receive(const AudioBuffer& buffer);
    // The capture stopped by itself: fails the channel once, then ends.
    void streamStopped();
    // No buffer is used afterwards; the channel is let go.
    void end();

    std::uint64_t sequence() const { return sequence_; }
    int inFlight() const { return inFlight_; }

private:
    void sendChunk(const std::uint8_t* bytes, std::size_t length);

    Uuid id_;
    std::shared_ptr<AudioPacketSink> channel_;
    std::function<void(const AudioPacket&)> onPacket_;
    std::shared_ptr<Executor> queue_;
    std::uint64_t sequence_ = 0;
    int inFlight_ = 0;
    bool ended_ = false;
};

}  // namespace orvia
