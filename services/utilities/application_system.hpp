#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace orvia {

// Where the desktop keeps applications and their icons, most important
// first: the folders "applications" and "icons" of the user's data folder and
// of each system data folder, then the legacy "pixmaps" folder.
struct ApplicationFolders {
    std::vector<std::filesystem::path> applications;
    std::vector<std::filesystem::path> icons;
};

// Starts programs for the user.
class ApplicationLauncher {
public:
    virtual ~ApplicationLauncher() = default;

    // Starts `arguments[0]` (searched on PATH unless it holds a slash) with
    // the other arguments, without a shell, detached from the host, in
    // `workingDirectory` when one is given. Throws OrviaError with the
    // system's text when the program cannot be started.
    virtual void launch(const std::vector<std::string>& arguments,
                        const std::optional<std::filesystem::path>& workingDirectory) = 0;
};

// Draws icon files (PNG, SVG, XPM) as small PNG images.
class IconRenderer {
public:
    virtual ~IconRenderer() = default;

    // The icon scaled to fit `side`×`side` pixels, centred on a transparent
    // square of that size, as PNG; none when the file cannot be drawn.
    virtual std::optional<Bytes> renderPNG(const std::filesystem::path& file, int side) = 0;
};

}  // namespace orvia
