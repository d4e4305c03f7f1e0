/*
 * Plain arithmetic and filtering over a snapshot of displays and windows, settling how fast and
 * how large a stream may be, which display a rectangle belongs to and which windows may be shared.
 * It keeps no state and never asks the window system.
 */
#include "screen/capture/capture_rules.hpp"

#include <algorithm>
#include <cmath>

#include "core/records/screen_window_rules.hpp"

namespace orvia::capture_rules {
namespace {

// The integer part, at least 2, rounded down to an even number.
int even(double value) {
    // NaN and infinities end here as 2, and the cap of 1e9 keeps the cast to int in range. For
    // example, 1439.8 becomes 1439 and then 1438.
    if (!std::isfinite(value) || value < 2) return 2;
    const double whole = std::trunc(std::min(value, 1e9));
    const auto pixels = static_cast<int>(whole);
    return pixels - pixels % 2;
}

double intersectionArea(const ScreenRect& a, const ScreenRect& b) {
    const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    if (!(width > 0) || !(height > 0)) return 0;
    return width * height;
}

}  // namespace

int frameRate(int requested, int screenMaximum) {
    if (requested < 1 || screenMaximum < 1) return 1;
    return std::min({requested, screenMaximum, maximumFrameRate});
}

PixelSize pixelSize(const ScreenRect& bounds, double pointPixelScale) {
    const double width = std::abs(bounds.width);
    const double height = std::abs(bounds.height);
    // A 5120 by 2882 frame at density 1 gets scale 0.5: 2560 by 1441, cut to 1440. A zero-sized
    // frame divides to infinity, so the density is used and both sides become 2.
    const double scale = std::min(maximumPictureSide / std::max(width, height), pointPixelScale);
    return {even(width * scale), even(height * scale)};
}

const ShareableDisplay* displayShowing(const ShareableContent& content, const ScreenRect& frame) {
    const ShareableDisplay* best = nullptr;
    double bestArea = 0;
    for (const auto& display : content.displays) {
        const double area = intersectionArea(display.frame, frame);
        // The first display is taken even without overlap, so null means an empty list. The result
        // points into `content`.
        if (!best || area > bestArea) {
            best = &display;
            bestArea = area;
        }
    }
    return best;
}

bool isEligibleWindow(const ShareableWindow& window, std::string_view ownIdentifier) {
    if (!SourceWindowRules::isEligible(window.layer, window.title, window.frame.width, window.frame.height))
        return false;
    if (!window.owningApplication) return false;
    const auto& application = *window.owningApplication;
    if (application.bundleIdentifier == ownIdentifier) return false;
    if (application.bundleIdentifier == "com.apple.WindowManager") return false;
    return application.isRegular;
}

}  // namespace orvia::capture_rules
