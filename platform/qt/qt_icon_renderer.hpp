#pragma once
#include "services/utilities/application_system.hpp"

namespace orvia {

// Draws icon files with Qt: bitmaps (PNG, XPM, ...) through QImage, SVG
// through QSvgRenderer, scaled smoothly to fit the square with their aspect
// kept, centred on a transparent background, written as 8-bit RGBA PNG.
// Needs no application object; any thread, one call at a time per object.
class QtIconRenderer final : public IconRenderer {
public:
    std::optional<Bytes> renderPNG(const std::filesystem::path& file, int side) override;
};

}  // namespace orvia
