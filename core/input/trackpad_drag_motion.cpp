/*
 * Adds finger travel to a running offset, scaled down by the picture's size and the zoom and
 * clamped after each addition.
 */
#include "core/input/trackpad_drag_motion.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {

TrackpadDragMotion::TrackpadDragMotion(double width, double aspect, double zoom)
    : width(width), aspect(aspect), zoom(zoom < 1 ? 1 : zoom) {}

void TrackpadDragMotion::apply(double dx, double dy) {
    if (!std::isfinite(zoom) || !std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(width) ||
        !std::isfinite(aspect) || !(width > 0) || !(aspect > 0))
        return;
    x = std::clamp(x + dx / width / zoom, -limit, limit);
    // The height is width / aspect, so dy / height becomes dy / width * aspect.
    y = std::clamp(y + dy / width * aspect / zoom, -limit, limit);
}

}  // namespace orvia
