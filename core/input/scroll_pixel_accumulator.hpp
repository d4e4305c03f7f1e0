#pragma once
#include <cstdint>

namespace orvia {

// Turns fractional scroll deltas into whole pixel steps, keeping the
// remainders (always strictly between -1 and 1, with the sign of the total)
// for the next step.
struct ScrollPixelAccumulator {
    struct Step {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(const Step&) const = default;
    };

    double x = 0;  // remainders not yet delivered
    double y = 0;

    // Each delta is clamped to -1000...1000 and added to its remainder; the
    // whole parts (toward zero) are returned. A non-finite delta gives (0, 0)
    // and keeps the remainders.
    Step add(double dx, double dy);

    void reset() {
        x = 0;
        y = 0;
    }
};

}  // namespace orvia
