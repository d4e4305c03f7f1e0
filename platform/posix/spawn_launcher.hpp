#pragma once
#include "services/utilities/application_system.hpp"

namespace orvia {

// Starts programs with posix_spawn: no shell, a session of their own, the
// host's environment, standard input from /dev/null. A waiter thread per
// program collects its exit, so none is left behind as a zombie.
class SpawnLauncher final : public ApplicationLauncher {
public:
    void launch(const std::vector<std::string>& arguments,
                const std::optional<std::filesystem::path>& workingDirectory) override;
};

// The folders of the XDG base directory rules: $XDG_DATA_HOME (or
// ~/.local/share), then each absolute entry of $XDG_DATA_DIRS (or
// /usr/local/share:/usr/share); "applications" and "icons" under each, then
// /usr/share/pixmaps for icons.
ApplicationFolders xdgApplicationFolders();

}  // namespace orvia
