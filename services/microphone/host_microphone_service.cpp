#include "services/microphone/host_microphone_service.hpp"

#include <utility>

#include "core/orvia_error.hpp"

namespace orvia {

HostMicrophoneService::HostMicrophoneService(std::shared_ptr<MicrophoneDevice> device, const Clocks& clocks)
    : device_(std::move(device)), clocks_(clocks), queue_("Orvia.microphone", clocks) {}

HostMicrophoneService::~HostMicrophoneService() = default;

// Queued, not waited for: the queue is serial, so the callback is in place
// before any start that is queued after it.
void HostMicrophoneService::setOnFailure(std::function<void(const Uuid&, const std::string&)> callback) {
    queue_.post([this, callback = std::move(callback)]() mutable { onFailure_ = std::move(callback); });
}

bool HostMicrophoneService::isAvailable() {
    return queue_.sync([&] { return device_->isAvailable(); });
}

void HostMicrophoneService::start(const Uuid& stream) {
    queue_.sync([&] {
        if (!device_->isAvailable()) throw OrviaError::invalid(notSetUpText);
        device_->activate();
        gate_.emplace(stream);
        lastPacket_ = clocks_.uptime();
        open_ = true;
    });
}

void HostMicrophoneService::stop(bool restore) {
    queue_.sync([&] {
        gate_.reset();
        open_ = false;
        device_->deactivate(restore);
    });
}

// A round trip to the audio server that a busy server can make long: queued,
// so that it still runs before any start queued after it.
void HostMicrophoneService::restoreReplacedInput() {
    queue_.post([this] { device_->restoreReplacedInput(); });
}

bool HostMicrophoneService::isStalled() {
    return open_ && clocks_.uptime() - lastPacket_ > stallSeconds;
}

void HostMicrophoneService::receive(AudioPacket packet, std::function<void()> completion) {
    if (!slots_.try_acquire()) return;  // four packets already in hand: dropped, never confirmed
    queue_.post([this, packet = std::move(packet), completion = std::move(completion)] {
        process(packet, completion);
        slots_.release();
    });
}

void HostMicrophoneService::process(const AudioPacket& packet, const std::function<void()>& completion) {
    // The gate takes the packet only for its stream, newer than the last and
    // valid; it notes the sequence before the write.
    if (!gate_ || !gate_->accept(packet)) return;
    try {
        device_->write(reinterpret_cast<const float*>(packet.samples.data()),
                       packet.samples.size() / AudioPacket::bytesPerFrame);
    } catch (const std::exception&) {
        const Uuid stream = gate_->stream;
        gate_.reset();
        open_ = false;
        device_->deactivate(false);
        if (onFailure_) onFailure_(stream, stoppedText);
        return;
    }
    lastPacket_ = clocks_.uptime();
    if (completion) completion();
}

}  // namespace orvia
