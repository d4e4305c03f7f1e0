/*
 * Places a magnifier's source rectangle inside a picture and reports where the wanted point falls
 * within it, as fractions.
 */
#include "core/viewer/magnifier_region.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {
namespace {

// Clamps to low...high; `low` wins when rounding left high below it.
double clampTo(double value, double low, double high) { return std::max(low, std::min(value, high)); }

}  // namespace

std::optional<MagnifierRegion> MagnifierRegion::make(double pictureWidth, double pictureHeight, double centerX,
                                                     double centerY, double wantedWidth, double aspect) {
    for (const double input : {pictureWidth, pictureHeight, centerX, centerY, wantedWidth, aspect})
        if (!std::isfinite(input)) return std::nullopt;
    if (!(pictureWidth > 0) || !(pictureHeight > 0) || !(wantedWidth > 0) || !(aspect > 0)) return std::nullopt;

    // Capping at height times aspect keeps `width / aspect` within the picture: 1000 by 500 with
    // aspect 2 and wanted width 400 gives 400 by 200.
    const double width = std::min({wantedWidth, pictureWidth, pictureHeight * aspect});
    const double height = width / aspect;
    // Extreme but finite inputs can still underflow to zero, which would break the divisions
    // below.
    if (!(width > 0) || !(height > 0)) return std::nullopt;

    const double px = pictureWidth * clampTo(centerX, 0, 1);
    const double py = pictureHeight * clampTo(centerY, 0, 1);

    MagnifierRegion region;
    region.width = width;
    region.height = height;
    // Near an edge the region stops and the target moves instead: with centerX 0.1, px is 100, x
    // clamps from -100 to 0, and targetX becomes 0.25 rather than 0.5.
    region.x = clampTo(px - width / 2, 0, pictureWidth - width);
    region.y = clampTo(py - height / 2, 0, pictureHeight - height);
    region.targetX = clampTo((px - region.x) / width, 0, 1);
    region.targetY = clampTo((py - region.y) / height, 0, 1);
    return region;
}

}  // namespace orvia
