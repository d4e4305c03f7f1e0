#pragma once
#include <cstdint>
#include <optional>

namespace orvia::x11 {

// Turns pixel scrolling into steps of the core wheel (buttons 4 to 7), which
// carries no distance. A step stands for `pixelsPerStep` pixels: common
// toolkits scroll about three lines of text, some 50 pixels, per wheel step,
// so a swipe moves the content about as far as it moved under the finger.
// What does not make a whole step is kept for the next scroll of the same
// gesture, so slow scrolling is not lost; a gesture's start and end drop it.
class WheelSteps {
public:
    static constexpr double pixelsPerStep = 50;

    struct Steps {
        std::int32_t up = 0;     // button 4 (negative: button 5, down)
        std::int32_t left = 0;   // button 6 (negative: button 7, right)
        bool operator==(const Steps&) const = default;
    };

    // Adds whole pixels (positive dy towards the top, positive dx towards the
    // left) and returns the whole steps they complete.
    Steps add(std::int32_t dx, std::int32_t dy);

    // A gesture begins or ends: the remainder goes.
    void reset() {
        x_ = 0;
        y_ = 0;
    }

private:
    double x_ = 0;
    double y_ = 0;
};

}  // namespace orvia::x11
