#pragma once
// How the phone's screen viewer is set up: immersive mode, following the
// cursor, the magnifier, a zoom factor and a centre point.

#include <tuple>

#include "core/json/json.hpp"

namespace orvia {

struct ViewerPreferences {
    static constexpr double minimumZoom = 1.0;
    static constexpr double maximumZoom = 4.0;

    bool immersive = false;
    bool followCursor = false;
    bool magnifier = false;
    double zoom = 1.0;     // 1...4
    double centerX = 0.5;  // 0...1 of the picture's width
    double centerY = 0.5;  // 0...1 of the picture's height

    // A copy with zoom and centre in range: a non-finite zoom becomes 1 and a
    // non-finite centre 0.5; other values are clamped. The flags are kept.
    ViewerPreferences normalized() const;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("immersive", &ViewerPreferences::immersive),
                          json::field("followCursor", &ViewerPreferences::followCursor),
                          json::field("magnifier", &ViewerPreferences::magnifier),
                          json::field("zoom", &ViewerPreferences::zoom),
                          json::field("centerX", &ViewerPreferences::centerX),
                          json::field("centerY", &ViewerPreferences::centerY)};
    }
    bool operator==(const ViewerPreferences&) const = default;
};

}  // namespace orvia
