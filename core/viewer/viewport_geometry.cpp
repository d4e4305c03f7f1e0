/*
 * Computes a view origin that moves just far enough to put the cursor back on the margin line.
 */
#include "core/viewer/viewport_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {

double ViewportGeometry::follow(double position, double origin, double viewLength, double contentLength) {
    if (!std::isfinite(position) || !std::isfinite(origin) || !std::isfinite(viewLength) ||
        !std::isfinite(contentLength))
        return 0;
    if (!(viewLength > 0) || !(contentLength > viewLength)) return 0;

    const double margin = marginShare * viewLength;
    double next = origin;
    if (position < origin + margin) {
        next = position - margin;
    } else if (position > origin + viewLength - margin) {
        next = position - viewLength + margin;
    }
    // At the content's ends the clamp beats the margin: position 5, origin 0 and view 100 give 5 -
    // 22 = -17, hence 0.
    return std::clamp(next, 0.0, contentLength - viewLength);
}

}  // namespace orvia
