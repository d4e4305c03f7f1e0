#pragma once
// The services of screen sharing, file exchange and the Mac services as the
// program has them until their own implementations arrive: each does what it
// can without the desktop (nothing captured, injected, received or played)
// and refuses the rest with a text.
#include "session/host_environment.hpp"

namespace orvia {

HostServiceFactories standInServices();

}  // namespace orvia
