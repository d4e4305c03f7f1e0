#pragma once
#include <memory>

#include "base/executor.hpp"
#include "base/task.hpp"
#include "services/audio/audio_hardware.hpp"

namespace orvia {

// How long a default device that the audio system accepted may take to
// apply: some systems confirm a new default at once and apply it a moment
// later (PipeWire's session manager does).
inline constexpr double defaultDeviceSettleSeconds = 1.0;

// Whether the default device of `scope` is `device`, waiting at most
// `seconds` on `main`'s clock for it to become so. Woken by the hardware's
// default-device listener; without one, asks again only at the end. Runs on
// `main` and never blocks it: the hardware is asked on `audioQueue`.
Task<bool> awaitDefaultDevice(std::shared_ptr<AudioHardware> hardware, Executor& main,
                              std::shared_ptr<Executor> audioQueue, AudioScope scope, AudioObjectID device,
                              double seconds = defaultDeviceSettleSeconds);

}  // namespace orvia
