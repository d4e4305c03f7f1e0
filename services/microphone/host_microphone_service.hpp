#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include "base/clock.hpp"
#include "base/serial_queue.hpp"
#include "core/records/audio.hpp"
#include "services/microphone/host_microphone.hpp"

namespace orvia {

// Delivers the phone microphone's packets to the device. At most four
// packets are admitted at a time (taken on the main executor without
// waiting, given back on the queue); the gate takes only the current
// stream's packets in rising sequence order; every written packet is
// confirmed, a failed write ends the stream and is reported.
//
// Threads: the device, the gate and the time of the last packet belong to
// the queue "Orvia.microphone". `receive` is called on the main executor and
// returns at once; `start`, `stop` and `isAvailable` run synchronously on
// the queue (inline when called from the queue's own work, as the session
// calls `start` and `isAvailable`, so its executor never waits for them), so
// a stop follows every packet queued before it; `stopLater`,
// `setOnFailure` and `restoreReplacedInput` queue their work and return at
// once (the queue keeps their order with the starts queued after them). `isStalled` reads what the queue
// last noted (whether a stream is open, the time of its last packet)
// without waiting for it. Completions and `onFailure` run on the queue.
class HostMicrophoneService final : public HostMicrophone {
public:
    static constexpr int slots = 4;
    static constexpr double stallSeconds = 1.5;
    static constexpr const char* notSetUpText = "Set up iPhone Microphone in Orvia on your Mac first.";
    static constexpr const char* stoppedText = "iPhone microphone stopped. Choose iPhone in Input to reconnect.";

    HostMicrophoneService(std::shared_ptr<MicrophoneDevice> device, const Clocks& clocks = SystemClocks::shared());
    ~HostMicrophoneService() override;

    void setOnFailure(std::function<void(const Uuid& stream, const std::string& text)> callback) override;
    bool isAvailable() override;
    void start(const Uuid& stream) override;
    void stop(bool restore) override;
    void restoreReplacedInput() override;
    bool isStalled() override;
    Executor& queue() override { return queue_; }
    void receive(AudioPacket packet, std::function<void()> completion) override;

private:
    void process(const AudioPacket& packet, const std::function<void()>& completion);

    std::shared_ptr<MicrophoneDevice> device_;
    const Clocks& clocks_;
    std::counting_semaphore<slots> slots_{slots};
    // On the queue.
    std::optional<MicrophoneStreamGate> gate_;
    // Written on the queue, read from any thread.
    std::atomic<bool> open_{false};
    std::atomic<double> lastPacket_{0};
    std::function<void(const Uuid&, const std::string&)> onFailure_;
    SerialQueue queue_;  // last: drained before the rest goes
};

}  // namespace orvia
