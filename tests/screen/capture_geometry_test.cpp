/*
 * Checks how a capture selection becomes the rectangle that remote input is mapped into, or
 * nothing when the command must be refused. A table of optional values stands in for the window
 * system, so a test can make a query fail by clearing one field and can count the queries made.
 * For a window source the code under test compares the frontmost application, the on-screen list,
 * the focused window and its frame, and for pointer commands also looks for a covering window. An
 * accepted button press records the focused window, and later drag commands are held to that
 * record until it is cleared. Tests that loop over cases build a new table and geometry each time,
 * because that record outlives a call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "screen/geometry/capture_geometry.hpp"
#include "tests/non_finite.hpp"

namespace orvia {
namespace {

using Action = InputCommand::Action;

constexpr std::uint32_t sharedWindow = 42;
constexpr std::int32_t sharedApp = 700;
constexpr AccessibilityElement sharedElement{4200};
constexpr ScreenRect windowFrame{100, 100, 800, 600};
constexpr ScreenRect displayFrame{0, 0, 1920, 1080};

// Marks the window as on screen and, by default, at layer 0, the layer at which a window can block
// the pointer.
WindowListEntry entry(std::uint32_t number, ScreenRect bounds, std::int64_t layer = 0) {
    return WindowListEntry{number, true, bounds, layer};
}

// The window system as a table: a shared window in front, its application
// frontmost and that window focused, until a test says otherwise.
class TableWindowSystem final : public WindowGeometrySource {
public:
    // Keeps two outcomes apart: nullopt means the list could not be read, while an empty vector
    // means no window has that number. Callers must refuse both.
    std::optional<std::vector<WindowListEntry>> windowEntries(std::uint32_t number) override {
        ++windowQueries;
        if (!allWindows) return std::nullopt;
        std::vector<WindowListEntry> result;
        for (const auto& e : *allWindows)
            if (e.number == number) result.push_back(e);
        return result;
    }
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override {
        ++onScreenQueries;
        return onScreen;
    }
    std::optional<std::int32_t> frontmostProcessID() override { return frontmost; }
    // Answers only for the shared application, so asking about another process looks like an
    // unreadable focus.
    std::optional<AccessibilityElement> focusedWindow(std::int32_t pid) override {
        return pid == sharedApp ? focused : std::nullopt;
    }
    // The element decides which frame comes back. With the default values a different element gets
    // 500, 500, 300, 200, which is far outside the matching tolerance of windowFrame.
    std::optional<ScreenRect> accessibilityFrame(const AccessibilityElement& window) override {
        ++frameQueries;
        return window == sharedElement ? sharedFrame : otherFrame;
    }

    // Read by selectedWindowBounds through windowEntries. Input commands take their bounds from
    // onScreen instead, so a test that moves the window must change the list that its call uses.
    std::optional<std::vector<WindowListEntry>> allWindows = std::vector{entry(sharedWindow, windowFrame)};
    // Ordered front to back. Entry 9 contains the same points as the shared window at layer 0 but
    // does not block them, because it comes later in the list.
    std::optional<std::vector<WindowListEntry>> onScreen = std::vector{
        entry(1, {0, 0, 1920, 24}, 24),       // menu bar
        entry(2, {300, 300, 200, 200}, 3),    // floating panel
        entry(sharedWindow, windowFrame),
        entry(9, {0, 0, 1920, 1080}),         // a window behind
    };
    std::optional<std::int32_t> frontmost = sharedApp;
    std::optional<AccessibilityElement> focused = sharedElement;
    std::optional<ScreenRect> sharedFrame = windowFrame;
    std::optional<ScreenRect> otherFrame = ScreenRect{500, 500, 300, 200};
    // These count calls, including those that return nullopt. The frontmost process and focused
    // window queries are not counted.
    int windowQueries = 0;
    int onScreenQueries = 0;
    int frameQueries = 0;
};

InputCommand command(Action action, double x = 0.5, double y = 0.5) {
    return InputCommand(action, x, y, action == Action::text ? "a" : "", 0, 0);
}

class CaptureGeometryTest : public ::testing::Test {
protected:
    TableWindowSystem system;
    // Bound to the table above, so a change to a system field takes effect on the next call. The
    // table must be declared first.
    CaptureGeometry geometry{system};
    CaptureSelection display{displayFrame, std::nullopt, std::nullopt};
    CaptureSelection window{windowFrame, sharedWindow, sharedApp};

    // Uses the fixture's one geometry object, so successive calls in a test share the recorded
    // drag window. The drag argument says whether the command continues a held button.
    std::optional<ScreenRect> input(Action action, double x = 0.5, double y = 0.5, bool drag = false) {
        return geometry.inputGeometry(window, command(action, x, y), drag);
    }
};

TEST(ScreenRectTest, FramesMatchWithinTwoPoints) {
    const ScreenRect a{100, 100, 800, 600};
    struct Case {
        ScreenRect b;
        bool matches;
    };
    // The limit is strict: a difference of 1.9 passes and exactly 2 fails, for position and size
    // alike. NaN matches nothing. The last case has a negative size but spans the same area, since
    // 900 - 800 = 100 and 700 - 600 = 100, so rectangles are normalized before they are compared.
    for (const auto& c : {Case{{101.9, 98.1, 801.9, 598.1}, true}, Case{{102, 100, 800, 600}, false},
                          Case{{100, 98, 800, 600}, false}, Case{{100, 100, 802, 600}, false},
                          Case{{100, 100, 800, 598}, false}, Case{{nan, 100, 800, 600}, false},
                          Case{{900, 700, -800, -600}, true}})
        EXPECT_EQ(framesMatch(a, c.b), c.matches) << c.b.x << " " << c.b.y << " " << c.b.width << " " << c.b.height;
}

TEST(ScreenRectTest, ContainsExcludesTheFarEdges) {
    // Spans 100 up to but not including 900 across, and 100 up to 700 down. Half-open edges also
    // mean that an empty rectangle does not contain its own origin.
    const ScreenRect r{100, 100, 800, 600};
    EXPECT_TRUE(r.contains(100, 100));
    EXPECT_TRUE(r.contains(899.9, 699.9));
    EXPECT_FALSE(r.contains(900, 500));
    EXPECT_FALSE(r.contains(500, 700));
    EXPECT_FALSE(r.contains(nan, 500));
    EXPECT_FALSE((ScreenRect{5, 5, 0, 0}).contains(5, 5));
}

TEST_F(CaptureGeometryTest, DisplaySourceNeedsNoQuery) {
    EXPECT_EQ(geometry.selectedWindowBounds(display), displayFrame);
    // Either of these would refuse a window source, so the accepted command shows that a display
    // source skips those checks.
    system.frontmost = std::nullopt;
    system.onScreen = std::nullopt;
    EXPECT_EQ(geometry.inputGeometry(display, command(Action::down), false), displayFrame);
    EXPECT_EQ(system.windowQueries + system.onScreenQueries + system.frameQueries, 0);
}

TEST_F(CaptureGeometryTest, DisplaySourceStillClearsTheDragWindowWhenNoDragContinues) {
    ASSERT_EQ(input(Action::down), windowFrame);
    ASSERT_EQ(geometry.inputDragWindow(), sharedElement);
    // The drag flag alone decides here: true keeps the recorded window and false clears it,
    // although a display source looks at no window. The clearing therefore has to come before the
    // early return for displays.
    EXPECT_EQ(geometry.inputGeometry(display, command(Action::move), true), displayFrame);
    EXPECT_EQ(geometry.inputDragWindow(), sharedElement);
    EXPECT_EQ(geometry.inputGeometry(display, command(Action::move), false), displayFrame);
    EXPECT_EQ(geometry.inputDragWindow(), std::nullopt);
}

TEST_F(CaptureGeometryTest, SelectedWindowBoundsFollowTheLiveWindow) {
    EXPECT_EQ(geometry.selectedWindowBounds(window), windowFrame);
    // The selection still holds the old frame, so the result can only come from the list.
    const ScreenRect moved{150, 120, 800, 600};
    system.allWindows = {{entry(sharedWindow, moved)}};
    EXPECT_EQ(geometry.selectedWindowBounds(window), moved);
    EXPECT_EQ(system.windowQueries, 2);  // asked afresh every time

    struct Case {
        const char* what;
        std::optional<std::vector<WindowListEntry>> list;
    };
    // An unreadable on-screen flag is treated like false: bounds are returned only when the window
    // is known to be visible.
    const std::vector<Case> refused = {
        {"no list", std::nullopt},
        {"window gone", std::vector<WindowListEntry>{}},
        {"minimized", std::vector{WindowListEntry{sharedWindow, false, windowFrame, 0}}},
        {"on-screen flag unreadable", std::vector{WindowListEntry{sharedWindow, std::nullopt, windowFrame, 0}}},
        {"bounds unreadable", std::vector{WindowListEntry{sharedWindow, true, std::nullopt, 0}}},
    };
    for (const auto& c : refused) {
        system.allWindows = c.list;
        EXPECT_EQ(geometry.selectedWindowBounds(window), std::nullopt) << c.what;
    }
}

TEST_F(CaptureGeometryTest, WindowSourceRefusedUnlessItsApplicationAndWindowAreInFront) {
    // Shows that the unchanged table is accepted, so each refusal below is caused by its one
    // change.
    ASSERT_EQ(input(Action::move), windowFrame);
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. They alter the
        // table and selection passed in, never the fixture's own.
        void (*change)(TableWindowSystem&, CaptureSelection&);
    };
    const std::vector<Case> cases = {
        {"no process id", [](TableWindowSystem&, CaptureSelection& s) { s.selectedPID.reset(); }},
        {"no frontmost app", [](TableWindowSystem& w, CaptureSelection&) { w.frontmost.reset(); }},
        {"another app frontmost", [](TableWindowSystem& w, CaptureSelection&) { w.frontmost = 701; }},
        {"no on-screen list", [](TableWindowSystem& w, CaptureSelection&) { w.onScreen.reset(); }},
        {"window off screen",
         [](TableWindowSystem& w, CaptureSelection&) { w.onScreen = std::vector{entry(9, displayFrame)}; }},
        {"window bounds unreadable",
         [](TableWindowSystem& w, CaptureSelection&) {
             w.onScreen = std::vector{WindowListEntry{sharedWindow, true, std::nullopt, 0}};
         }},
        {"focused window unreadable", [](TableWindowSystem& w, CaptureSelection&) { w.focused.reset(); }},
        {"another window focused",
         [](TableWindowSystem& w, CaptureSelection&) { w.focused = AccessibilityElement{4300}; }},
        {"focused frame unreadable", [](TableWindowSystem& w, CaptureSelection&) { w.sharedFrame.reset(); }},
        {"focused frame 2 points off",
         [](TableWindowSystem& w, CaptureSelection&) { w.sharedFrame = ScreenRect{102, 100, 800, 600}; }},
    };
    for (const auto& c : cases) {
        // Scroll, text and key skip the pointer test but not these checks, otherwise typing could
        // reach another application.
        for (const Action action : {Action::move, Action::down, Action::scroll, Action::text, Action::key}) {
            // These locals hide the fixture members of the same name, so no change or recorded
            // window carries over to the next action.
            TableWindowSystem system;
            CaptureGeometry geometry(system);
            CaptureSelection selection = window;
            c.change(system, selection);
            EXPECT_EQ(geometry.inputGeometry(selection, command(action), false), std::nullopt)
                << c.what << " " << json::enumName(action);
            // Matters most for down: a refused press must not leave a window that a later drag
            // could continue with.
            EXPECT_EQ(geometry.inputDragWindow(), std::nullopt) << c.what;
        }
    }
}

TEST_F(CaptureGeometryTest, FocusedFrameWithinToleranceIsTheSharedWindow) {
    // The offsets are 1.5, 1.5, 1 and 1, all under 2. The result is still windowFrame: the
    // accessibility frame only identifies the window, and the bounds come from the on-screen list.
    system.sharedFrame = ScreenRect{101.5, 98.5, 801, 599};
    EXPECT_EQ(input(Action::move), windowFrame);
}

TEST_F(CaptureGeometryTest, PointerIsTestedOnePointInsideTheWindow) {
    // A window of another application that covers exactly one tested point.
    struct Case {
        double x, y;
        double px, py;
    };
    // Position 0 maps to 100 and is raised to 101; position 1 maps to 900 and 700 and is lowered
    // to 899 and 699. The inner point 500, 250 is left as it is.
    for (const auto& c : {Case{0, 0, 101, 101}, Case{1, 1, 899, 699}, Case{0.5, 0.25, 500, 250}}) {
        for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, std::pair{-1.0, 0.0}, std::pair{0.0, 1.0}}) {
            TableWindowSystem system;
            CaptureGeometry geometry(system);
            // A 1 by 1 window centred on the expected point. Moved one point left it spans px -
            // 1.5 to px - 0.5 and misses; for position 0 it then lies over x = 100, so testing the
            // raw edge would give a wrong refusal.
            const ScreenRect cover{c.px + dx - 0.5, c.py + dy - 0.5, 1, 1};
            // Goes in at the front because only windows ahead of the shared one can cover it.
            system.onScreen->insert(system.onScreen->begin(), entry(77, cover));
            const bool covered = dx == 0 && dy == 0;
            EXPECT_EQ(geometry.inputGeometry(window, command(Action::move, c.x, c.y), false),
                      covered ? std::nullopt : std::optional(windowFrame))
                << c.x << "," << c.y << " cover at " << cover.x << "," << cover.y;
        }
    }
}

TEST_F(CaptureGeometryTest, NarrowWindowTestsItsUpperBound) {
    // 1 point wide: x is raised to 101, then lowered to 100.
    const ScreenRect narrow{100, 100, 1, 600};
    // Must change together with the list entry below, or the frame comparison would refuse before
    // the pointer is tested.
    system.sharedFrame = narrow;
    system.onScreen = std::vector{entry(77, {100.5, 399.5, 1, 1}), entry(sharedWindow, narrow)};
    // The cover spans 100.5 to 101.5, so it holds 101 but not 100. Acceptance shows that the upper
    // bound is applied last.
    EXPECT_EQ(input(Action::move, 1, 0.5), narrow);
    system.onScreen = std::vector{entry(77, {99.5, 399.5, 1, 1}), entry(sharedWindow, narrow)};
    // Now the cover spans 99.5 to 100.5 and holds 100, the point tested for both x = 1 and x = 0.
    EXPECT_EQ(input(Action::move, 1, 0.5), std::nullopt);
    EXPECT_EQ(input(Action::move, 0, 0.5), std::nullopt);
}

TEST_F(CaptureGeometryTest, CoveringWindowsCountOnlyAtLayerZeroWithReadableFacts) {
    struct Case {
        const char* what;
        WindowListEntry front;
        bool accepted;
    };
    const ScreenRect over{400, 300, 200, 200};  // covers the middle of the window
    // An unreadable layer or unreadable bounds let the command through, as the entry cannot be
    // shown to cover the point. An unreadable number refuses it, as the covering window cannot be
    // shown to be the shared one.
    const std::vector<Case> cases = {
        {"other app at layer 0", entry(77, over), false},
        {"panel at layer 3", entry(77, over, 3), true},
        {"menu bar at layer 24", entry(77, over, 24), true},
        {"layer unreadable", WindowListEntry{77, true, over, std::nullopt}, true},
        {"bounds unreadable", WindowListEntry{77, true, std::nullopt, 0}, true},
        {"beside the point", entry(77, {0, 0, 50, 50}), true},
        {"number unreadable", WindowListEntry{std::nullopt, true, over, 0}, false},
    };
    for (const auto& c : cases) {
        for (const Action action : {Action::move, Action::down, Action::up, Action::rightClick}) {
            TableWindowSystem system;
            CaptureGeometry geometry(system);
            system.onScreen->insert(system.onScreen->begin(), c.front);
            EXPECT_EQ(geometry.inputGeometry(window, command(action), false),
                      c.accepted ? std::optional(windowFrame) : std::nullopt)
                << c.what << " " << json::enumName(action);
        }
    }
}

TEST_F(CaptureGeometryTest, NonPointerCommandsSkipThePointerTest) {
    // Covers the whole display at layer 0, so a pointer test would fail at any position. The move
    // at the end confirms that.
    system.onScreen->insert(system.onScreen->begin(), entry(77, displayFrame));
    for (const Action action : {Action::scroll, Action::text, Action::key, Action::release})
        EXPECT_EQ(input(action), windowFrame) << json::enumName(action);
    EXPECT_EQ(input(Action::move), std::nullopt);
}

TEST_F(CaptureGeometryTest, PointPastEveryWindowIsFree) {
    // At layer 5 the shared window is passed over by the pointer test, which then runs out of
    // windows. That counts as uncovered, not as a refusal.
    system.onScreen = std::vector{entry(sharedWindow, windowFrame, 5)};  // the shared window itself not at 0
    EXPECT_EQ(input(Action::down), windowFrame);
}

TEST_F(CaptureGeometryTest, DragStaysWithTheWindowItWentDownIn) {
    ASSERT_EQ(input(Action::down), windowFrame);
    EXPECT_EQ(geometry.inputDragWindow(), sharedElement);
    // The press compared the focused window's frame once. The count must stay at 1 through the
    // drag below.
    EXPECT_EQ(system.frameQueries, 1);

    // While held: no frame check and no pointer test, the window may move.
    const ScreenRect dragged{300, 200, 900, 650};
    // Either change, the full cover or the unreadable frame below, would refuse a command outside
    // a drag. The accepted result is the window's new place in the on-screen list.
    system.onScreen = std::vector{entry(77, displayFrame), entry(sharedWindow, dragged)};
    system.sharedFrame = std::nullopt;
    EXPECT_EQ(input(Action::move, 0.9, 0.9, true), dragged);
    EXPECT_EQ(input(Action::up, 0.9, 0.9, true), dragged);
    EXPECT_EQ(system.frameQueries, 1);
    EXPECT_EQ(geometry.inputDragWindow(), sharedElement);

    // The focused window changes: refused, and the drag window stays for the
    // caller to clear when it releases the button.
    system.focused = AccessibilityElement{4300};
    // Element 4300 is not the recorded one. The next refusal has the right focus but the wrong
    // application in front, so both are still checked during a drag.
    EXPECT_EQ(input(Action::move, 0.5, 0.5, true), std::nullopt);
    system.focused = sharedElement;
    system.frontmost = 701;
    EXPECT_EQ(input(Action::up, 0.5, 0.5, true), std::nullopt);
    system.frontmost = sharedApp;
    // Accepted again with no new press, which shows that the two refusals left the record in
    // place.
    EXPECT_EQ(input(Action::up, 0.5, 0.5, true), dragged);
    geometry.clearInputDragWindow();
    // Only the clear separates this call from the accepted one before it: a drag command needs a
    // recorded window.
    EXPECT_EQ(input(Action::move, 0.5, 0.5, true), std::nullopt);
}

TEST_F(CaptureGeometryTest, OnlyAPassingDownSetsTheDragWindow) {
    // Spans 450 to 550 and 350 to 450, so it covers the default point 500, 400 but not 180, 160,
    // where 0.1, 0.1 lands.
    system.onScreen->insert(system.onScreen->begin(), entry(77, {450, 350, 100, 100}));
    EXPECT_EQ(input(Action::down), std::nullopt);  // covered
    EXPECT_EQ(geometry.inputDragWindow(), std::nullopt);
    // Accepted, yet records nothing: a right click does not begin a drag.
    EXPECT_EQ(input(Action::rightClick, 0.1, 0.1), windowFrame);
    EXPECT_EQ(geometry.inputDragWindow(), std::nullopt);
    EXPECT_EQ(input(Action::down, 0.1, 0.1), windowFrame);
    EXPECT_EQ(geometry.inputDragWindow(), sharedElement);
    // A command that is not part of a drag clears it first, even when refused.
    EXPECT_EQ(input(Action::move), std::nullopt);
    EXPECT_EQ(geometry.inputDragWindow(), std::nullopt);
    EXPECT_EQ(system.onScreenQueries, 4);  // one list per command
}

}  // namespace
}  // namespace orvia
