#pragma once
// The services of screen sharing, file exchange and the Mac services as the
// program has them: received files go to the real store in Downloads and are
// shown through the desktop's file manager; the services whose own
// implementations have not arrived do what they can without the desktop
// (nothing captured, injected or played) and refuse the rest with a text.
#include "session/host_environment.hpp"

namespace orvia {

HostServiceFactories standInServices();

// The file offers and library, and the media playback, that the Controls
// services hold until their own implementations arrive: nothing offered,
// no player.
std::unique_ptr<HostFileOffers> standInFileOffers();
std::unique_ptr<MediaPlayback> standInPlayback();

}  // namespace orvia
