/*
 * Converts between view points and positions in a picture that is scaled to fit. The fitting
 * methods take the smaller of the two axis ratios, so the picture touches the bounds on one axis
 * and leaves bars on the other. Bad sizes are rejected before any division.
 */
#include "core/input/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {
namespace {

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

Geometry::Size Geometry::aspectFit(double boundsWidth, double boundsHeight, double contentWidth,
                                   double contentHeight) {
    if (!positiveFinite(boundsWidth) || !positiveFinite(boundsHeight) || !positiveFinite(contentWidth) ||
        !positiveFinite(contentHeight))
        return {};
    // For bounds of 400 x 800 and content of 1600 x 900 the ratios are 0.25 and about 0.89; 0.25
    // wins and gives 400 x 225.
    const double scale = std::min(boundsWidth / contentWidth, boundsHeight / contentHeight);
    return {contentWidth * scale, contentHeight * scale};
}

std::optional<Geometry::Point> Geometry::normalizedPoint(double pointX, double pointY, double viewWidth,
                                                         double viewHeight, double contentWidth,
                                                         double contentHeight) {
    // Written so that NaN sizes fail too.
    if (!(viewWidth > 0) || !(viewHeight > 0) || !(contentWidth > 0) || !(contentHeight > 0)) return std::nullopt;
    const double scale = std::min(viewWidth / contentWidth, viewHeight / contentHeight);
    const double fittedWidth = contentWidth * scale;
    const double fittedHeight = contentHeight * scale;
    // Half the unused space is the bar before the picture. With the 400 x 225 picture in a 400 x
    // 800 view the upper bar is 287.5, so pointY 400 gives 112.5 / 225 = 0.5.
    const double u = (pointX - (viewWidth - fittedWidth) / 2) / fittedWidth;
    const double v = (pointY - (viewHeight - fittedHeight) / 2) / fittedHeight;
    // A NaN position fails these comparisons and counts as outside.
    if (u >= 0 && u <= 1 && v >= 0 && v <= 1) return Point{u, v};
    return std::nullopt;
}

Geometry::Point Geometry::dragPoint(double x, double y, double dx, double dy, double width, double aspect,
                                    double zoom) {
    for (const double v : {x, y, dx, dy, width, aspect, zoom})
        if (!std::isfinite(v)) return {x, y};
    if (!(width > 0) || !(aspect > 0)) return {x, y};
    // Zoom below 1 counts as 1, which also keeps zero out of the divisions.
    const double z = std::max(zoom, 1.0);
    const double movedX = x + dx / width / z;
    // The shown height is width / aspect, so this is dy divided by that height. With width 400,
    // aspect 2 and zoom 1, a dy of 20 moves the point by 20 / 200 = 0.1.
    const double movedY = y + (dy / width) * aspect / z;
    return {std::clamp(movedX, 0.0, 1.0), std::clamp(movedY, 0.0, 1.0)};
}

}  // namespace orvia
