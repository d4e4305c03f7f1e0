#pragma once

namespace orvia {

// The host with its window and status icon on the display; returns the exit
// status when the user quits or on SIGTERM.
int runDesktopHost(bool diagnose);

}  // namespace orvia
