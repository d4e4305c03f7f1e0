#pragma once
#include "base/date.hpp"

namespace orvia {

// Whether a counting window that began at `start` has run its course at `now`.
// The windows follow the wall clock; a clock set back before the window's start
// also opens a new window, so that a step back never keeps requests refused
// until the clock catches up.
inline bool windowHasEnded(Date start, Date now, double length) {
    const double elapsed = now.secondsSince(start);
    return elapsed >= length || elapsed < 0;
}

}  // namespace orvia
