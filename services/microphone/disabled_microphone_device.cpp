/*
 * Makes activation fail with an error instead of silently doing nothing.
 */
#include "core/orvia_error.hpp"
#include "services/microphone/host_microphone.hpp"

namespace orvia {

void DisabledMicrophoneDevice::activate() { throw OrviaError::invalid(disabledText); }

}  // namespace orvia
