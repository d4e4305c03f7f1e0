/*
 * Checks the arithmetic behind pointer input: fitting a picture into a view, mapping positions and
 * drags onto it, holding back stale numbers, carrying scroll fractions and counting clicks. The
 * Geometry calls need no object, so their expectations stand alone. The remaining tests drive one
 * object through a sequence in which an expectation depends on the calls before it, so those lines
 * can't be reordered freely. Several tests also feed in NaN or infinity to pin down the fallback,
 * which is an empty result, an unchanged point or untouched state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/input/geometry.hpp"
#include "core/input/mouse_click_sequence.hpp"
#include "core/input/pointer_reconciliation.hpp"
#include "core/input/scroll_pixel_accumulator.hpp"
#include "tests/non_finite.hpp"

namespace orvia {
namespace {

using Size = Geometry::Size;
using Point = Geometry::Point;

TEST(GeometryTest, AspectFit) {
    // The smaller of the two side ratios wins: min(100/200, 100/100) = 0.5 turns 200 x 100 into
    // 100 x 50.
    EXPECT_EQ(Geometry::aspectFit(100, 100, 200, 100), (Size{100, 50}));
    EXPECT_EQ(Geometry::aspectFit(100, 100, 50, 100), (Size{50, 100}));
    // Small content is enlarged too: both ratios are 10, so 30 x 20 fills 300 x 200.
    EXPECT_EQ(Geometry::aspectFit(300, 200, 30, 20), (Size{300, 200}));
    // A zero, negative or non-finite side on either the view or the content gives an empty size,
    // so a caller gets no NaN to lay out with.
    for (const auto& args : {std::array{0.0, 100.0, 200.0, 100.0}, std::array{100.0, -1.0, 200.0, 100.0},
                             std::array{100.0, 100.0, 0.0, 100.0}, std::array{100.0, 100.0, 200.0, nan},
                             std::array{inf, 100.0, 200.0, 100.0}})
        EXPECT_EQ(Geometry::aspectFit(args[0], args[1], args[2], args[3]), (Size{0, 0}));
}

TEST(GeometryTest, NormalizedPoint) {
    // A 200 x 100 picture in a 100 x 100 view: 100 x 50, bars of 25 above and below.
    EXPECT_EQ(Geometry::normalizedPoint(50, 50, 100, 100, 200, 100), (Point{0.5, 0.5}));
    // The picture starts at y = 25, so (25 - 25) / 50 = 0. Both borders belong to the picture, as
    // the next line shows for the far corner.
    EXPECT_EQ(Geometry::normalizedPoint(0, 25, 100, 100, 200, 100), (Point{0, 0}));
    EXPECT_EQ(Geometry::normalizedPoint(100, 75, 100, 100, 200, 100), (Point{1, 1}));
    // A point in a bar gives no value instead of being pulled to the nearest edge; 20 lies above
    // the picture's top at 25.
    EXPECT_FALSE(Geometry::normalizedPoint(50, 20, 100, 100, 200, 100));
    EXPECT_FALSE(Geometry::normalizedPoint(50, 75.5, 100, 100, 200, 100));
    EXPECT_FALSE(Geometry::normalizedPoint(-1, 50, 100, 100, 200, 100));
    EXPECT_FALSE(Geometry::normalizedPoint(nan, 50, 100, 100, 200, 100));
    EXPECT_FALSE(Geometry::normalizedPoint(50, 50, 0, 100, 200, 100));
    EXPECT_FALSE(Geometry::normalizedPoint(50, 50, 100, 100, nan, 100));
    EXPECT_FALSE(Geometry::normalizedPoint(50, 50, 100, 100, 200, -100));
}

TEST(GeometryTest, DragPoint) {
    // 200 points show the whole width; the content is twice as wide as high.
    EXPECT_EQ(Geometry::dragPoint(0.5, 0.5, 20, 10, 200, 2, 1), (Point{0.6, 0.6}));
    // Zoom divides the travel: 20 / 200 / 2 = 0.05 across, and 10 * 2 / 200 / 2 = 0.05 down.
    EXPECT_EQ(Geometry::dragPoint(0.5, 0.5, 20, 10, 200, 2, 2), (Point{0.55, 0.55}));
    // A zoom below 1 counts as 1.
    EXPECT_EQ(Geometry::dragPoint(0.5, 0.5, 20, 10, 200, 2, 0.5), Geometry::dragPoint(0.5, 0.5, 20, 10, 200, 2, 1));
    EXPECT_EQ(Geometry::dragPoint(0.9, 0.1, 500, -500, 200, 2, 1), (Point{1, 0}));  // held at the edges
    // From here on an unusable width, aspect, travel or zoom returns the starting point unchanged,
    // so a bad event can't make the pointer jump.
    EXPECT_EQ(Geometry::dragPoint(0.3, 0.4, 20, 10, 0, 2, 1), (Point{0.3, 0.4}));
    EXPECT_EQ(Geometry::dragPoint(0.3, 0.4, 20, 10, 200, -1, 1), (Point{0.3, 0.4}));
    EXPECT_EQ(Geometry::dragPoint(0.3, 0.4, inf, 10, 200, 2, 1), (Point{0.3, 0.4}));
    EXPECT_EQ(Geometry::dragPoint(0.3, 0.4, 20, 10, 200, 2, nan), (Point{0.3, 0.4}));
}

TEST(PointerReconciliationTest, AcceptsOnlyOnceTheMacCaughtUp) {
    PointerReconciliation reconciliation;
    EXPECT_TRUE(reconciliation.accepts(std::nullopt));  // nothing above 0 recorded
    EXPECT_EQ(reconciliation.record(5), 5u);
    // The highest number stays: recording 3 after 5 still returns 5, so late arrivals can't lower
    // the bar.
    EXPECT_EQ(reconciliation.record(3), 5u);
    EXPECT_TRUE(reconciliation.accepts(5));
    EXPECT_TRUE(reconciliation.accepts(6));
    EXPECT_FALSE(reconciliation.accepts(4));
    // Once a number above 0 is recorded, a missing one no longer passes.
    EXPECT_FALSE(reconciliation.accepts(std::nullopt));
    reconciliation.record(std::numeric_limits<std::uint64_t>::max());
    // The limits of the 64-bit range show that the comparison neither wraps nor rounds: one below
    // the maximum is still refused.
    EXPECT_FALSE(reconciliation.accepts(std::numeric_limits<std::uint64_t>::max() - 1));
    EXPECT_TRUE(reconciliation.accepts(std::numeric_limits<std::uint64_t>::max()));
}

TEST(ScrollPixelAccumulatorTest, CarriesFractionsForward) {
    ScrollPixelAccumulator scroll;
    EXPECT_EQ(scroll.add(0.4, -0.4), (ScrollPixelAccumulator::Step{0, 0}));
    EXPECT_EQ(scroll.add(0.4, -0.4), (ScrollPixelAccumulator::Step{0, 0}));
    // The third call brings the totals to 1.2 and -1.2. Whole pixels are cut towards zero, giving
    // 1 and -1, and 0.2 and -0.2 stay behind.
    EXPECT_EQ(scroll.add(0.4, -0.4), (ScrollPixelAccumulator::Step{1, -1}));
    EXPECT_NEAR(scroll.x, 0.2, 1e-9);
    EXPECT_NEAR(scroll.y, -0.2, 1e-9);
    // The remainder keeps the sign of the total.
    EXPECT_EQ(scroll.add(-0.5, 0), (ScrollPixelAccumulator::Step{0, 0}));
    EXPECT_NEAR(scroll.x, -0.3, 1e-9);
    scroll.reset();
    EXPECT_EQ(scroll.x, 0);
    EXPECT_EQ(scroll.y, 0);
}

TEST(ScrollPixelAccumulatorTest, ClampsAndIgnoresNonFiniteDeltas) {
    ScrollPixelAccumulator scroll;
    // Each delta is held within 1000 either way, and the excess is dropped instead of being
    // carried into later steps.
    EXPECT_EQ(scroll.add(2500, -1e300), (ScrollPixelAccumulator::Step{1000, -1000}));
    scroll.add(0.75, 0.5);
    EXPECT_EQ(scroll.add(nan, 1), (ScrollPixelAccumulator::Step{0, 0}));
    // One bad axis discards the whole call: the valid 1 isn't added to x either.
    EXPECT_EQ(scroll.add(1, -inf), (ScrollPixelAccumulator::Step{0, 0}));
    EXPECT_EQ(scroll.x, 0.75);
    EXPECT_EQ(scroll.y, 0.5);
    // A remainder on top of the largest delta still gives at most 1000.
    EXPECT_EQ(scroll.add(1000, -1000), (ScrollPixelAccumulator::Step{1000, -999}));
    EXPECT_GT(scroll.x, 0.7);
}

TEST(MouseClickSequenceTest, CountsClicksCloseInTimeAndPlace) {
    MouseClickSequence clicks;
    EXPECT_EQ(clicks.registerClick(10, 10, 1.0, 0.5), 1);
    EXPECT_EQ(clicks.registerClick(14, 10, 1.4, 0.5), 2);  // exactly 4 points away
    EXPECT_EQ(clicks.registerClick(14, 10, 1.9, 0.5), 3);  // exactly the interval
    EXPECT_EQ(clicks.registerClick(18.01, 10, 2.0, 0.5), 1);  // 4.01 points
    EXPECT_EQ(clicks.registerClick(18.01, 10, 2.6, 0.5), 1);  // too late
    // A clock that runs backwards starts a new sequence, although the distance is 0 and the gap is
    // only 0.1.
    EXPECT_EQ(clicks.registerClick(18.01, 10, 2.5, 0.5), 1);  // earlier than the last click
}

TEST(MouseClickSequenceTest, MovingAwayOrResetEndsTheSequence) {
    MouseClickSequence clicks;
    clicks.registerClick(0, 0, 1, 0.5);
    // Movement is measured from the last click; 3 points is within the limit of 4, so the count
    // survives.
    clicks.moved(3, 0);
    EXPECT_EQ(clicks.count, 1);
    EXPECT_EQ(clicks.registerClick(0, 0, 1.1, 0.5), 2);
    clicks.moved(0, 4.5);
    EXPECT_EQ(clicks.count, 0);
    // With the last time at minus infinity, the gap to a following click is infinite, so that
    // click counts as 1 wherever it lands.
    EXPECT_EQ(clicks.lastTime, -inf);
    EXPECT_EQ(clicks.registerClick(0, 0, 1.2, 0.5), 1);

    clicks.registerClick(5, 5, 1.3, 0.5);
    clicks.reset();
    EXPECT_EQ(clicks.count, 0);
    EXPECT_EQ(clicks.lastTime, -inf);
    EXPECT_EQ(clicks.lastX, 5);  // the last point is kept
    EXPECT_EQ(clicks.registerClick(5, 5, 1.4, 0.5), 1);
}

}  // namespace
}  // namespace orvia
