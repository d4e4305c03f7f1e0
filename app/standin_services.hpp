#pragma once
// The services of screen sharing, file exchange and the Mac services as the
// program has them: received files go to the real store in Downloads and are
// shown through the desktop's file manager; the services whose own
// implementations have not arrived do what they can without the desktop
// (nothing captured, injected or played) and refuse the rest with a text.
// The Controls services are the real ones (app/controls_services.hpp).
#include "session/host_environment.hpp"

namespace orvia {

HostServiceFactories standInServices();

// The media playback that the Controls services hold until its own
// implementation arrives: no player.
std::unique_ptr<MediaPlayback> standInPlayback();

}  // namespace orvia
