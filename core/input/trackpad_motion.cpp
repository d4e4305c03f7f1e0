/*
 * Turns successive finger positions into travel, held back until the finger leaves the starting
 * circle.
 */
#include "core/input/trackpad_motion.hpp"

#include <cmath>

namespace orvia {

TrackpadMotion::Delta TrackpadMotion::delta(double x, double y) {
    Delta result;
    if (hasMoved) {
        result = {x - previousX, y - previousY};
    } else {
        const double dx = x - originX;
        const double dy = y - originY;
        const double length = std::hypot(dx, dy);
        if (length > allowance) {
            hasMoved = true;
            // From (0, 0) with an allowance of 10, a move to (15, 20) has length 25, so the share
            // is 0.6 and the result (9, 12).
            const double share = (length - allowance) / length;
            result = {dx * share, dy * share};
        }
    }
    previousX = x;
    previousY = y;
    return result;
}

}  // namespace orvia
