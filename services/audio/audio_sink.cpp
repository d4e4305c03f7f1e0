/*
 * Turns captured buffers into numbered packets and limits how many wait on the channel. receive
 * converts and cuts, sendChunk numbers and sends, and each completion returns to the sink's queue
 * to lower the count, which therefore needs no lock.
 */
#include "services/audio/audio_sink.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "services/audio/audio_converter.hpp"

namespace orvia {

AudioSink::AudioSink(Uuid id, std::shared_ptr<AudioPacketSink> channel,
                     std::function<void(const AudioPacket&)> onPacket, std::shared_ptr<Executor> queue)
    : id_(id), channel_(std::move(channel)), onPacket_(std::move(onPacket)), queue_(std::move(queue)) {}

void AudioSink::receive(const AudioBuffer& buffer) {
    if (ended_ || buffer.frames() == 0) return;
    const auto converted = AudioConverter::convert(buffer);
    if (!converted || converted->empty()) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(converted->data());
    const std::size_t total = converted->size() * sizeof(float);
    for (std::size_t offset = 0; offset < total;) {
        // 1,024 stereo frames are 8,192 bytes: one chunk of 7,680 and one of 512.
        const std::size_t length = std::min(total - offset, AudioPacket::maximumSampleBytes);
        sendChunk(bytes + offset, length);
        offset += length;
    }
}

void AudioSink::sendChunk(const std::uint8_t* bytes, std::size_t length) {
    ++sequence_;
    // A count of 3 still lets a chunk through and makes it 4; the next is dropped until a
    // completion arrives.
    if (inFlight_ > maximumInFlight) return;
    AudioPacket packet(id_, sequence_, Bytes(bytes, bytes + length));
    if (onPacket_) onPacket_(packet);
    if (!channel_) return;
    WireMessage message;
    try {
        message = WireMessage::make(MessageKind::audioPacket, packet);
    } catch (const std::exception&) {
        return;
    }
    ++inFlight_;
    // The weak handle lets the sink go while sends are pending. It needs a sink owned by a
    // shared_ptr; otherwise it is empty and the count never falls.
    channel_->send(std::move(message), [weak = weak_from_this(), queue = queue_] {
        queue->post([weak] {
            if (auto self = weak.lock()) --self->inFlight_;
        });
    });
}

void AudioSink::streamStopped() {
    // After end or an earlier stop, the channel is not failed again.
    if (!ended_ && channel_) channel_->fail(stoppedText);
    ended_ = true;
}

void AudioSink::end() {
    ended_ = true;
    channel_.reset();
}

}  // namespace orvia
