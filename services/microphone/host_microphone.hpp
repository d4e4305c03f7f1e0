#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/executor.hpp"
#include "base/uuid.hpp"
#include "core/records/audio.hpp"

namespace orvia {

// Whether the virtual microphone is installed and loaded.
enum class MicrophoneSetupState { notInstalled, restartNeeded, ready };

// The virtual microphone device that the phone's audio is delivered to.
class MicrophoneDevice {
public:
    virtual ~MicrophoneDevice() = default;

    virtual bool isAvailable() = 0;
    // Makes the device the default input and switches it on; throws a text
    // for the user when it cannot.
    virtual void activate() = 0;
    // Interleaved stereo 32-bit float PCM, at most 960 frames.
    virtual void write(const float* samples, std::size_t frames) = 0;
    // Switches the device off; `restore` puts the previous default input back.
    virtual void deactivate(bool restore) = 0;
    // At start: gives back the input that an earlier run replaced and could
    // not give back (it ended without switching the device off), while the
    // device is still the default input.
    virtual void restoreReplacedInput() {}
};

// The device used when the host may not touch the Mac: never available.
class DisabledMicrophoneDevice final : public MicrophoneDevice {
public:
    static constexpr const char* disabledText = "Microphone disabled in diagnostics.";

    bool isAvailable() override { return false; }
    void activate() override;
    void write(const float*, std::size_t) override {}
    void deactivate(bool) override {}
};

// Delivers the phone microphone's packets to a MicrophoneDevice from its own
// serial queue ("Orvia.microphone"). `isAvailable`, `start`, `stop` and
// `isStalled` run synchronously on that queue: the caller waits for them,
// unless it calls them from work on the queue itself, where they run at once.
class HostMicrophone {
public:
    virtual ~HostMicrophone() = default;

    // Called on the microphone's queue when writing to the device fails;
    // put in place on the queue, without waiting, before any later start.
    virtual void setOnFailure(std::function<void(const Uuid& stream, const std::string& text)> callback) = 0;

    virtual bool isAvailable() = 0;
    // Activates the device and opens the packet gate for `stream`. Throws
    // "Set up iPhone Microphone in Orvia on your Mac first." when the device
    // is unavailable, or the device's own error.
    virtual void start(const Uuid& stream) = 0;
    // Closes the gate and deactivates the device.
    virtual void stop(bool restore) = 0;
    // The same stop, queued behind whatever the queue holds (a start that
    // waits for the audio server, packets), so that the caller never waits.
    // The microphone runs what its queue holds before it goes.
    void stopLater(bool restore) {
        queue().post([this, restore] { stop(restore); });
    }
    // The device's restoreReplacedInput, at start: queued without waiting,
    // so it runs before any start queued later.
    virtual void restoreReplacedInput() {}
    // More than 1.5 s without a packet while a stream is open; answered
    // without waiting for the queue.
    virtual bool isStalled() = 0;
    // The queue, to hand a slow call to it (a start that waits for the audio
    // server) and await it as a task.
    virtual Executor& queue() = 0;

    // Takes one packet without blocking; `completion` runs on the
    // microphone's queue once the packet has been written, and never when it
    // was dropped.
    virtual void receive(AudioPacket packet, std::function<void()> completion) = 0;
};

}  // namespace orvia
