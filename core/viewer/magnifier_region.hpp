#pragma once
// The part of the picture that the viewer's magnifier shows, in the picture's
// own units, and where the focus point falls inside it.

#include <optional>

namespace orvia {

struct MagnifierRegion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double targetX = 0.5;  // focus point along the region's width, 0...1
    double targetY = 0.5;  // focus point along the region's height, 0...1

    // The region of the wanted width (at most the picture, keeping `aspect` =
    // width / height) centred on the point at fractions (centerX, centerY) of
    // the picture and pushed inside it at the edges. None when an input is not
    // finite or a size or the aspect is not positive.
    static std::optional<MagnifierRegion> make(double pictureWidth, double pictureHeight, double centerX,
                                               double centerY, double wantedWidth, double aspect);

    bool operator==(const MagnifierRegion&) const = default;
};

}  // namespace orvia
