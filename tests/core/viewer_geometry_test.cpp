/*
 * Checks the arithmetic behind the viewer: stored preferences and their JSON, the part of the
 * picture a magnifier shows, and how a zoomed view scrolls after the cursor. Each part is a pure
 * calculation, tested with tables of inputs and expected results. The tables mix ordinary values
 * with limits and non-finite numbers, and what happens to the latter differs: preferences fall
 * back to defaults, the magnifier gives no region and the viewport returns to 0.
 */
#include "core/viewer/magnifier_region.hpp"
#include "core/viewer/viewer_preferences.hpp"
#include "core/viewer/viewport_geometry.hpp"
#include "tests/non_finite.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvia {
namespace {

TEST(ViewerPreferencesTest, NormalizesZoomAndCentre) {
    struct Case {
        double zoom, centerX, centerY;
        double wantZoom, wantX, wantY;
    };
    // Zoom is held to 1 to 4 and the centre to 0 to 1. Non-finite values are replaced, not
    // clamped: an infinite zoom becomes 1 rather than 4, and a centre of minus infinity becomes
    // 0.5 rather than 0.
    const std::vector<Case> cases{
        {0.5, -0.2, 1.7, 1, 0, 1},   {9, 0.3, 0.7, 4, 0.3, 0.7},     {inf, nan, 0.5, 1, 0.5, 0.5},
        {nan, 0.5, -inf, 1, 0.5, 0.5}, {-inf, 2, nan, 1, 1, 0.5},    {2.5, 0, 1, 2.5, 0, 1},
    };
    for (const auto& c : cases) {
        ViewerPreferences prefs;
        // These two flags are false by default, so setting them shows that normalized() carries
        // them over.
        prefs.immersive = true;
        prefs.magnifier = true;
        prefs.zoom = c.zoom;
        prefs.centerX = c.centerX;
        prefs.centerY = c.centerY;
        const auto n = prefs.normalized();
        EXPECT_EQ(n.zoom, c.wantZoom);
        EXPECT_EQ(n.centerX, c.wantX);
        EXPECT_EQ(n.centerY, c.wantY);
        EXPECT_TRUE(n.immersive);
        EXPECT_FALSE(n.followCursor);
        EXPECT_TRUE(n.magnifier);
    }
    EXPECT_EQ(ViewerPreferences{}.normalized(), ViewerPreferences{});
}

TEST(ViewerPreferencesTest, JsonNeedsAllSixKeysAndDoesNotNormalise) {
    ViewerPreferences prefs;
    prefs.followCursor = true;
    prefs.zoom = 2;
    const auto value = json::toValue(prefs);
    EXPECT_EQ(value, json::parse(R"({"immersive":false,"followCursor":true,"magnifier":false,)"
                                 R"("zoom":2,"centerX":0.5,"centerY":0.5})"));
    EXPECT_EQ(json::fromValue<ViewerPreferences>(value), prefs);

    // Values outside the ranges come through decoding as they are and the extra key is ignored, so
    // a caller that needs valid ranges has to call normalized() itself.
    const auto raw = json::decode<ViewerPreferences>(
        R"({"immersive":true,"followCursor":false,"magnifier":true,"zoom":9,"centerX":-1,"centerY":3,"x":0})");
    EXPECT_EQ(raw.zoom, 9);
    EXPECT_EQ(raw.centerX, -1);

    for (const char* key : {"immersive", "followCursor", "magnifier", "zoom", "centerX", "centerY"}) {
        SCOPED_TRACE(key);
        // A fresh copy for each key, so that exactly one is missing at a time.
        auto missing = value;
        missing.erase(key);
        EXPECT_THROW(json::fromValue<ViewerPreferences>(missing), json::JsonError);
    }
    auto wrong = value;
    wrong["zoom"] = "2";
    EXPECT_THROW(json::fromValue<ViewerPreferences>(wrong), json::JsonError);
    wrong = value;
    // A number is not accepted as a boolean, just as the string "2" above is not accepted as a
    // number.
    wrong["magnifier"] = 1;
    EXPECT_THROW(json::fromValue<ViewerPreferences>(wrong), json::JsonError);
}

TEST(MagnifierRegionTest, CentresOnThePointAndStaysInside) {
    struct Case {
        double cx, cy, wanted, aspect;
        MagnifierRegion want;
    };
    // The picture is 1000 by 500. A wanted width of 400 at aspect 2 gives a height of 200, and
    // centring puts the corner at 500 - 200 = 300 and 250 - 100 = 150. The last two values say
    // where the point lies inside the region: at 0.1 the point is at x 100 and the region is
    // stopped at 0, so it lies at 100 / 400 = 0.25.
    const std::vector<Case> cases{
        {0.5, 0.5, 400, 2, {300, 150, 400, 200, 0.5, 0.5}},
        {0, 0, 400, 2, {0, 0, 400, 200, 0, 0}},
        {1, 1, 400, 2, {600, 300, 400, 200, 1, 1}},
        {-3, 7, 400, 2, {0, 300, 400, 200, 0, 1}},  // centre fractions are clamped
        {0.5, 0.5, 4000, 2, {0, 0, 1000, 500, 0.5, 0.5}},
        {0.5, 0.5, 4000, 1, {250, 0, 500, 500, 0.5, 0.5}},  // the height limits a square
        {0.1, 0.5, 400, 2, {0, 150, 400, 200, 0.25, 0.5}},
    };
    for (const auto& c : cases) {
        const auto region = MagnifierRegion::make(1000, 500, c.cx, c.cy, c.wanted, c.aspect);
        ASSERT_TRUE(region.has_value());
        EXPECT_EQ(*region, c.want) << c.cx << "/" << c.cy << " " << c.wanted << " " << c.aspect;
    }
}

TEST(MagnifierRegionTest, UnusableInputsGiveNone) {
    // Each row spoils one of the six arguments, in the order make() takes them. Centre fractions
    // outside 0 to 1 are clamped in the test above, but non-finite ones cannot be placed and give
    // no region.
    const std::vector<std::vector<double>> cases{
        {0, 500, 0.5, 0.5, 400, 2},   {1000, 0, 0.5, 0.5, 400, 2},  {1000, 500, 0.5, 0.5, 0, 2},
        {1000, 500, 0.5, 0.5, 400, 0}, {-1000, 500, 0.5, 0.5, 400, 2}, {1000, 500, 0.5, 0.5, -400, 2},
        {1000, 500, 0.5, 0.5, 400, -2}, {inf, 500, 0.5, 0.5, 400, 2}, {1000, nan, 0.5, 0.5, 400, 2},
        {1000, 500, nan, 0.5, 400, 2},  {1000, 500, 0.5, inf, 400, 2}, {1000, 500, 0.5, 0.5, inf, 2},
        {1000, 500, 0.5, 0.5, 400, nan},
        {1000, 500, 0.5, 0.5, 1e-300, 1e300},  // the height underflows to 0
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(MagnifierRegion::make(c[0], c[1], c[2], c[3], c[4], c[5]).has_value())
            << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << c[4] << " " << c[5];
    }
}

TEST(MagnifierRegionTest, RoundingNeverPushesTheRegionOutside) {
    // A width limited by height × aspect can come back a hair taller than the
    // picture after dividing; the region must still start at the origin.
    for (const double aspect : {0.1, 1.0 / 3, 0.7, 1.3, 3.7, 7.0 / 9}) {
        // The picture is only 3 high, so the height decides: aspect 0.7 allows a width of about
        // 2.1, and dividing that by 0.7 again may not return exactly 3. An excess would make the
        // centred y slightly negative.
        const auto region = MagnifierRegion::make(10'000, 3, 0.5, 0.5, 10'000, aspect);
        ASSERT_TRUE(region.has_value());
        EXPECT_GE(region->y, 0);
        EXPECT_GE(region->x, 0);
        EXPECT_LE(region->x + region->width, 10'000);
        EXPECT_GE(region->targetY, 0);
        EXPECT_LE(region->targetY, 1);
    }
}

TEST(ViewportGeometryTest, FollowsTheCursorWithAMargin) {
    struct Case {
        double position, origin, view, content, want;
    };
    // For a view of 400 the margin is 88 on either side. From origin 100 the cursor may move
    // between 188 and 412 without scrolling; beyond that the origin shifts just enough to restore
    // the margin, and is then kept between 0 and content minus view. Non-finite input and a view
    // that is not positive give 0.
    const std::vector<Case> cases{
        {500, 0, 1000, 1000, 0},  // content fits
        {500, 300, 1000, 800, 0},
        {350, 0, 400, 1000, 38},   // trailing margin: 350 - 400 + 88
        {50, 100, 400, 1000, 0},   // 50 - 88 clamped to 0
        {980, 0, 400, 1000, 600},  // 668 clamped to 1000 - 400
        {300, 100, 400, 1000, 100},  // inside the margins: unchanged
        {188, 100, 400, 1000, 100},  // exactly at the leading margin
        {412, 100, 400, 1000, 100},  // exactly at the trailing margin
        {150, 100, 400, 1000, 62},   // 150 - 88
        {500, 900, 400, 1000, 412},  // an origin beyond the end is pulled back by the leading rule
        {nan, 0, 400, 1000, 0},  {350, inf, 400, 1000, 0}, {350, 0, nan, 1000, 0},
        {350, 0, 400, inf, 0},   {350, 0, 0, 1000, 0},     {350, 0, -400, 1000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ViewportGeometry::follow(c.position, c.origin, c.view, c.content), c.want)
            << c.position << " " << c.origin << " " << c.view << " " << c.content;
    }
}

}  // namespace
}  // namespace orvia
