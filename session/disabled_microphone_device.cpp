/*
 * Makes every activation fail with an error carrying `disabledText`.
 */
#include "core/orvia_error.hpp"
#include "session/ports/microphone.hpp"

namespace orvia {

void DisabledMicrophoneDevice::activate() { throw OrviaError::invalid(disabledText); }

}  // namespace orvia
