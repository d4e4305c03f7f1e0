#pragma once
// The services of screen sharing, file exchange and the Mac services as the
// program has them: received files go to the real store in Downloads and are
// shown through the desktop's file manager; the file library and offers run
// on the real file system; the services whose own implementations have not
// arrived do what they can without the desktop (nothing captured, injected
// or played) and refuse the rest with a text.
#include "files/library/file_library.hpp"
#include "session/host_environment.hpp"

namespace orvia {

// `files` is what the file library of the Controls works with.
HostServiceFactories standInServices(FileLibraryServices files);

}  // namespace orvia
