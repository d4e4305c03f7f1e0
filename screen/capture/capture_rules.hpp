#pragma once
#include <string_view>

#include "screen/capture/capture_system.hpp"

namespace orvia::capture_rules {

// The bundle identifier of this program; its own windows are never shared.
inline constexpr std::string_view ownBundleIdentifier = "dev.lantrevo.orvia.mac";

// Screen rate assumed when the screen's own is not known.
inline constexpr int defaultScreenFrameRate = 60;
inline constexpr int maximumFrameRate = 60;
// Longest side of a captured picture, in pixels.
inline constexpr double maximumPictureSide = 2560;

// The frame rate of a stream: 1 when the request or the screen's maximum is
// below 1, else the smallest of the request, the screen's maximum and 60.
int frameRate(int requested, int screenMaximum);

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The picture size of a source: its frame scaled so that the longer side is
// at most 2,560 pixels and never past the display's own pixel density, each
// side cut to an even number of at least 2.
PixelSize pixelSize(const ScreenRect& bounds, double pointPixelScale);

// The display that shows most of `frame` (the first one on a tie), or null
// without displays.
const ShareableDisplay* displayShowing(const ShareableContent& content, const ScreenRect& frame);

// Whether a window may be offered and shared: an ordinary titled window of a
// regular application other than this program.
bool isEligibleWindow(const ShareableWindow& window, std::string_view ownIdentifier = ownBundleIdentifier);

}  // namespace orvia::capture_rules
