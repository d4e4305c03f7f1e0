/*
 * Pins down the numbers behind trackpad gestures: how long a hold waits, when travel counts as
 * movement, how a drag is scaled, whether two fingers scroll or zoom, and how fast things move
 * near an edge. The hold, motion, drag and edge activation objects carry state between calls, so
 * their expectations follow one another and depend on that order. The intent classifier and the
 * edge speed functions are called without an object and are tested through tables. Non-finite
 * input has its own rows, which mostly expect a neutral result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/input/trackpad_drag_motion.hpp"
#include "core/input/trackpad_edge_activation.hpp"
#include "core/input/trackpad_edge_motion.hpp"
#include "core/input/trackpad_hold_intent.hpp"
#include "core/input/trackpad_motion.hpp"
#include "core/input/two_finger_intent.hpp"
#include "tests/non_finite.hpp"

namespace orvia {
namespace {

using Phase = TrackpadHoldIntent::Phase;

TEST(TrackpadHoldIntentTest, DurationsAndDeadlines) {
    struct Case {
        Phase phase;
        double requested;
        double duration;
    };
    // The initial hold is fixed at 0.4 and ignores the requested time. The pause takes the request
    // but keeps it between 3 and 10, so 1 becomes 3 and 20 becomes 10; a non-finite request, even
    // plus infinity, gives 3.
    for (const auto& c : {Case{Phase::initialHold, 7, 0.4}, Case{Phase::pauseAfterMovement, 5, 5},
                          Case{Phase::pauseAfterMovement, 1, 3}, Case{Phase::pauseAfterMovement, 20, 10},
                          Case{Phase::pauseAfterMovement, nan, 3}, Case{Phase::pauseAfterMovement, -inf, 3},
                          Case{Phase::pauseAfterMovement, inf, 3}}) {
        const TrackpadHoldIntent intent(10, 20, 100, c.phase, c.requested);
        EXPECT_EQ(intent.duration, c.duration) << c.requested;
        EXPECT_DOUBLE_EQ(intent.deadline, 100 + c.duration);
        EXPECT_EQ(intent.x, 10);
        EXPECT_EQ(intent.y, 20);
    }
    EXPECT_EQ(TrackpadHoldIntent(0, 0, 0, Phase::pauseAfterMovement).duration, 3);
    // A start that isn't finite in place or time gives a deadline that never arrives and no
    // remaining time, so the hold can't fire.
    for (const auto& [x, y, now] : {std::tuple{nan, 0.0, 0.0}, std::tuple{0.0, inf, 0.0}, std::tuple{0.0, 0.0, nan}}) {
        const TrackpadHoldIntent intent(x, y, now, Phase::initialHold);
        EXPECT_EQ(intent.deadline, inf);
        EXPECT_FALSE(intent.remaining(0));
    }
}

TEST(TrackpadHoldIntentTest, RemainingNeverGoesBelowZero) {
    const TrackpadHoldIntent intent(0, 0, 10, Phase::pauseAfterMovement, 4);
    EXPECT_EQ(intent.remaining(11), 3);
    // Zero remaining is a value and means the wait is over; no value, as below, means the time
    // passed in was unusable. Callers have to keep the two apart.
    EXPECT_EQ(intent.remaining(14), 0);
    EXPECT_EQ(intent.remaining(20), 0);
    EXPECT_FALSE(intent.remaining(nan));
    EXPECT_FALSE(intent.remaining(-inf));
}

TEST(TrackpadHoldIntentTest, MovingPastTheToleranceRestartsTheWait) {
    TrackpadHoldIntent hold(100, 100, 0, Phase::initialHold);
    EXPECT_FALSE(hold.move(102.9, 100, 0.3));  // 2.9 points: keeps its deadline
    EXPECT_EQ(hold.deadline, 0.4);
    // The reference point stays at 100 after a small move, so slow drift adds up: the next move is
    // just 0.1 further but lies 3 points from the reference and restarts the wait.
    EXPECT_EQ(hold.x, 100);
    EXPECT_TRUE(hold.move(103, 100, 0.3));  // 3 points: restarts there
    EXPECT_DOUBLE_EQ(hold.deadline, 0.7);
    EXPECT_EQ(hold.x, 103);
    // Unusable input changes neither the point nor the deadline, so the running wait simply goes
    // on.
    EXPECT_FALSE(hold.move(nan, 100, 0.5));
    EXPECT_FALSE(hold.move(200, 100, inf));
    EXPECT_DOUBLE_EQ(hold.deadline, 0.7);

    // After movement the tolerance is 10 points instead of 3. The restart at time 2 uses the full
    // duration again: 2 + 6 = 8.
    TrackpadHoldIntent pause(0, 0, 0, Phase::pauseAfterMovement, 6);
    EXPECT_FALSE(pause.move(6, 7.99, 1));  // 9.99... points
    EXPECT_EQ(pause.deadline, 6);
    EXPECT_TRUE(pause.move(6, 8, 2));  // 10 points
    EXPECT_EQ(pause.deadline, 8);
    EXPECT_EQ(pause.y, 8);
}

TEST(TrackpadMotionTest, OnlyTravelBeyondTheDeadZoneCounts) {
    using Delta = TrackpadMotion::Delta;
    // The third argument is the allowance: the distance from the origin that counts as no
    // movement.
    TrackpadMotion motion(0, 0, 10);
    EXPECT_EQ(motion.delta(3, 4), (Delta{0, 0}));
    EXPECT_EQ(motion.delta(6, 8), (Delta{0, 0}));  // exactly at the allowance
    EXPECT_FALSE(motion.hasMoved);
    // The first delta is shortened along its own direction: (20 - 10) / 20 = 0.5 of (12, 16) is
    // (6, 8). This avoids a jump by the whole allowance when movement begins.
    EXPECT_EQ(motion.delta(12, 16), (Delta{6, 8}));  // 20 points out, 10 beyond the zone
    EXPECT_TRUE(motion.hasMoved);
    // Once moving, deltas are plain differences from the previous point, and the allowance plays
    // no further part.
    EXPECT_EQ(motion.delta(13, 16), (Delta{1, 0}));
    EXPECT_EQ(motion.delta(13, 14), (Delta{0, -2}));
    EXPECT_EQ(motion.previousX, 13);
    EXPECT_EQ(motion.originX, 0);

    TrackpadMotion still(5, 5, 0);
    // With no allowance and no travel the delta is still zero, and the motion doesn't count as
    // started.
    EXPECT_EQ(still.delta(5, 5), (Delta{0, 0}));
    EXPECT_FALSE(still.hasMoved);
    EXPECT_EQ(still.delta(5, 7), (Delta{0, 2}));
}

TEST(TrackpadDragMotionTest, TravelInPictureWidthsHeldWithinSixteen) {
    // The arguments are the view width, the picture's aspect and the zoom. Travel of 20 across
    // gives 20 / 200 = 0.1, and 10 down gives 10 * 2 / 200 = 0.1, as the picture is half as high
    // as wide.
    TrackpadDragMotion drag(200, 2, 1);
    drag.apply(20, 10);
    EXPECT_DOUBLE_EQ(drag.x, 0.1);
    EXPECT_DOUBLE_EQ(drag.y, 0.1);
    drag.apply(1e6, -1e6);
    // The running total is held at 16 either way, so an extreme delta can't grow it without limit.
    EXPECT_EQ(drag.x, 16);
    EXPECT_EQ(drag.y, -16);

    TrackpadDragMotion zoomed(200, 2, 2);
    zoomed.apply(20, 10);
    EXPECT_DOUBLE_EQ(zoomed.x, 0.05);
    EXPECT_DOUBLE_EQ(zoomed.y, 0.05);
    EXPECT_EQ(TrackpadDragMotion(200, 2, 0.5).zoom, 1);

    struct Case {
        double width, aspect, zoom, dx, dy;
    };
    // If a setting or either delta is unusable, neither axis moves; a valid dx isn't applied next
    // to a bad dy.
    for (const auto& c : {Case{0, 2, 1, 20, 10}, Case{-200, 2, 1, 20, 10}, Case{200, 0, 1, 20, 10},
                          Case{200, -1, 1, 20, 10}, Case{nan, 2, 1, 20, 10}, Case{200, inf, 1, 20, 10},
                          Case{200, 2, nan, 20, 10}, Case{200, 2, inf, 20, 10}, Case{200, 2, 1, inf, 10},
                          Case{200, 2, 1, 20, nan}}) {
        TrackpadDragMotion unchanged(c.width, c.aspect, c.zoom);
        unchanged.apply(c.dx, c.dy);
        EXPECT_EQ(unchanged.x, 0);
        EXPECT_EQ(unchanged.y, 0);
    }
}

TEST(TwoFingerIntentTest, Classify) {
    using I = TwoFingerIntent;
    struct Case {
        double start, current, pan;
        I expected;
    };
    // Zoom needs a start span of at least 12 and a change of at least 8 points and 6 % of that
    // span, which must also exceed 1.3 times the pan. Otherwise a pan of 5 or more means scroll. A
    // non-finite pan leaves it pending, while a non-finite span only rules out zoom.
    for (const auto& c : {
             Case{100, 109, 6, I::zoom},  // 9 >= max(6, 8) and 9 > 7.8
             Case{100, 109, 7, I::scroll},  // 9 <= 9.1
             Case{100, 91, 0, I::zoom},  // pinching in counts alike
             Case{100, 108, 0, I::zoom},
             Case{100, 107.9, 0, I::pending},  // under 8 points
             Case{200, 213, 0, I::zoom},
             Case{200, 211.5, 0, I::pending},  // under 6 % of the start span
             Case{200, 211.5, 5, I::scroll},
             Case{11.9, 40, 0, I::pending},  // start span under 12
             Case{12, 20, 0, I::zoom},
             Case{100, 100, 4.99, I::pending},
             Case{100, 100, 5, I::scroll},
             Case{100, 109, nan, I::pending},
             Case{100, 109, inf, I::pending},
             Case{100, inf, 6, I::scroll},
             Case{nan, 109, 6, I::scroll},
         })
        EXPECT_EQ(classifyTwoFingerIntent(c.start, c.current, c.pan), c.expected)
            << c.start << " " << c.current << " " << c.pan;
    // The repeated zoom collapses, so the three intents hash and compare as separate keys.
    EXPECT_EQ(std::unordered_set<TwoFingerIntent>({I::pending, I::scroll, I::zoom, I::zoom}).size(), 3u);
}

TEST(TrackpadEdgeMotionTest, EdgeVelocity) {
    struct Case {
        double position, length, velocity;
    };
    // The sign points to the edge, negative at the start. With g as the depth into the zone from 0
    // to 1, the rows fit 90g + 510g²: g = 0.5 gives 45 + 127.5 = 172.5, and g = 1 gives 600. The
    // zone grows with the length up to 72, and a length under 60 has none.
    for (const auto& c : {
             Case{0, 400, -600},  // zone 72
             Case{200, 400, 0},
             Case{400, 400, 600},
             Case{-10, 400, -600},  // beyond the edge counts as at it
             Case{410, 400, 600},
             Case{36, 400, -172.5},  // g = 0.5
             Case{364, 400, 172.5},
             Case{72, 400, 0},
             Case{328, 400, 0},
             Case{18, 1000, -354.375},  // zone 72, g = 0.75
             Case{9, 60, -172.5},  // zone 18
             Case{15, 100, -172.5},  // zone 30
             Case{22, 200, -172.5},  // zone 44
             Case{0, 50, 0},
             Case{25, 50, 0},
             Case{0, 59.9, 0},
             Case{nan, 400, 0},
             Case{0, inf, 0},
             Case{-inf, 400, 0},
         })
        EXPECT_DOUBLE_EQ(TrackpadEdgeMotion::edgeVelocity(c.position, c.length), c.velocity)
            << c.position << " of " << c.length;
}

TEST(TrackpadEdgeMotionTest, Steps) {
    struct Case {
        double a, elapsed, result;
    };
    // The step runs against the sign of a, and offsets up to 4 give none. Beyond that c = (|a| -
    // 4) / 68, and the rows fit a speed of 120c + 1680c²: for 38, c = 0.5 gives 480, times 0.1 is
    // 48.
    for (const auto& c : {
             Case{72, 0.05, -90},  // full speed 1800 against the overshoot
             Case{-100, 1, 180},  // magnitude held at 72, time at 0.1
             Case{38, 0.1, -48},  // c = 0.5: 60 + 420
             Case{4, 0.1, 0},
             Case{-4, 0.1, 0},
             Case{72, 0, 0},
             Case{72, -1, 0},
             Case{72, nan, 0},
             Case{72, inf, 0},
             Case{inf, 0.1, 0},
             Case{nan, 0.1, 0},
         })
        EXPECT_DOUBLE_EQ(TrackpadEdgeMotion::step(c.a, c.elapsed), c.result) << c.a << " " << c.elapsed;

    // Here the first value is a speed, held within 600 either way: -1000 over 0.01 gives -6, not
    // -10. A long interval is cut as well, so 1000 over 1 gives just 30, the distance 600 covers
    // in 0.05.
    for (const auto& c : {
             Case{1000, 1, 30},
             Case{-1000, 0.01, -6},
             Case{-300, 0.01, -3},
             Case{300, 0.05, 15},
             Case{100, 0, 0},
             Case{100, inf, 0},
             Case{100, nan, 0},
             Case{inf, 0.01, 0},
             Case{nan, 0.01, 0},
         })
        EXPECT_DOUBLE_EQ(TrackpadEdgeMotion::clampedStep(c.a, c.elapsed), c.result) << c.a << " " << c.elapsed;
    // Just past the 4-point band the step is tiny but not zero, so motion sets in gradually
    // instead of with a jump.
    EXPECT_GT(TrackpadEdgeMotion::step(4.01, 0.1), -0.1);
    EXPECT_LT(TrackpadEdgeMotion::step(4.01, 0.1), 0);
}

TEST(TrackpadEdgeActivationTest, StartsAfterThreePointsTowardsTheEdgeAndStopsOnPullBack) {
    // A 400-point view: the end zone begins after 328.
    TrackpadEdgeActivation edge;
    // The arguments are the position, the drag's origin and the view length. Being in the zone
    // isn't enough to start: this call only sets the direction and the reference from which the 3
    // points are counted.
    EXPECT_FALSE(edge.update(330, 330, 400));
    EXPECT_EQ(edge.direction, 1);
    EXPECT_EQ(edge.reference, 330);
    EXPECT_FALSE(edge.update(332.9, 330, 400));
    EXPECT_TRUE(edge.update(333, 330, 400));
    EXPECT_EQ(edge.peak, 333);
    // Leaving the zone without pulling back 8 points keeps it running.
    EXPECT_TRUE(edge.update(327, 330, 400));
    // The peak is the furthest point reached towards the edge. Going back to 327 leaves it at 333,
    // so the pull-back is 6 points, short of the 8 that stop it.
    EXPECT_EQ(edge.peak, 333);
    EXPECT_TRUE(edge.update(350, 330, 400));
    EXPECT_EQ(edge.peak, 350);
    EXPECT_TRUE(edge.update(342.1, 330, 400));  // 7.9 back from the peak
    EXPECT_FALSE(edge.update(342, 330, 400));   // 8 back: stops
    // The members are the running flag, the direction, the reference and the peak. Stopping moves
    // the reference to 342, so a restart takes 3 new points towards the edge.
    EXPECT_EQ(edge, (TrackpadEdgeActivation{false, 1, 342, 350}));

    // Moving away from the edge carries the reference along.
    EXPECT_FALSE(edge.update(338, 330, 400));
    EXPECT_EQ(edge.reference, 338);
    EXPECT_FALSE(edge.update(340.9, 330, 400));
    EXPECT_TRUE(edge.update(341, 330, 400));

    // The opposite zone stops it and arms that edge from where the finger is.
    EXPECT_FALSE(edge.update(10, 330, 400));
    // The peak of 341 is left over from the other edge; it is replaced once this edge starts, as
    // the 7 below shows.
    EXPECT_EQ(edge, (TrackpadEdgeActivation{false, -1, 10, 341}));
    EXPECT_TRUE(edge.update(7, 330, 400));
    EXPECT_EQ(edge.peak, 7);

    // Back in the middle: stops, then resets.
    EXPECT_FALSE(edge.update(200, 330, 400));
    // Stopping in the middle takes two updates to clear: the first keeps the position and the old
    // peak, and the second restores the default state.
    EXPECT_EQ(edge, (TrackpadEdgeActivation{false, 0, 200, 7}));
    EXPECT_FALSE(edge.update(200, 330, 400));
    EXPECT_EQ(edge, TrackpadEdgeActivation());
}

TEST(TrackpadEdgeActivationTest, DragStartingOutsideTheZoneMeasuresFromItsOrigin) {
    TrackpadEdgeActivation edge;
    // The origin at 300 lies before the zone, so the reference is the origin and not the point of
    // entry. The very first update already has its 3 points and starts at once.
    EXPECT_TRUE(edge.update(340, 300, 400));  // 40 points from the origin towards the end
    EXPECT_EQ(edge.peak, 340);
}

TEST(TrackpadEdgeActivationTest, UnusableInputsReset) {
    for (const auto& [position, origin, length] :
         {std::tuple{nan, 330.0, 400.0}, std::tuple{350.0, inf, 400.0}, std::tuple{350.0, 330.0, nan},
          std::tuple{50.0, 30.0, 59.0}}) {
        TrackpadEdgeActivation edge;
        // Gets the edge running first, so that the comparison below shows a real reset and not a
        // state that was untouched from the beginning.
        ASSERT_TRUE(edge.update(350, 300, 400));
        EXPECT_FALSE(edge.update(position, origin, length));
        EXPECT_EQ(edge, TrackpadEdgeActivation());
    }
}

}  // namespace
}  // namespace orvia
