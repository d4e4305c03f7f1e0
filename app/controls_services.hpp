#pragma once
// The Controls services as the program has them: the audio server's devices,
// the X display's clipboard, the desktop's applications and icons, and the
// user defaults in the user's config folder.
#include <functional>
#include <memory>

#include "base/executor.hpp"
#include "files/library/file_library.hpp"
#include "files/library/host_file_offers.hpp"
#include "platform/pulse/pulse_connection.hpp"
#include "services/microphone/host_microphone.hpp"
#include "services/utilities/utility_ports.hpp"
#include "session/ports/permissions.hpp"

namespace orvia {

// The file library's services as the program has them, on `main`: the user
// defaults in the user's config folder, the home folder ("/" when unknown),
// no file name index, Qt's thumbnails and no file manager selection.
FileLibraryServices programFileLibraryServices(Executor& main);

// Makes the files offered to the phone and the file library over `files`.
std::function<std::shared_ptr<HostFileOffers>(bool allowsSideEffects)> fileOffersService(FileLibraryServices files);

// Makes the Controls services on `main`, with the file offers they are given,
// the audio devices of `audioServer` and the virtual microphone's setup state
// from `microphoneSetup`; the user defaults are those of `files`. Whatever
// the desktop lacks (no audio server, no display) is logged once and left
// out: the audio actions then see no devices, the clipboard is one of the
// host's own.
std::function<UtilityPorts(bool allowsSideEffects, std::shared_ptr<HostFileOffers> offers)>
controlsServices(Executor& main, std::shared_ptr<Permissions> permissions, FileLibraryServices files,
                 std::shared_ptr<PulseConnection> audioServer, std::function<MicrophoneSetupState()> microphoneSetup);

}  // namespace orvia
