// The window snapshot kept on its own thread, on a private X server with and
// without a window manager: changes of the windows reach it, and the geometry
// source then answers exactly as the display's direct queries do.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_desktop.hpp"
#include "platform/x11/x11_window_geometry_source.hpp"
#include "platform/x11/x11_window_watcher.hpp"
#include "screen/geometry/capture_geometry.hpp"
#include "testing/colour_window.hpp"
#include "testing/private_desktop.hpp"
#include "testing/pump_until.hpp"
#include "testing/virtual_display.hpp"

namespace orvia::testing {
namespace {

// What the capture geometry asks about the display at one moment.
struct Answers {
    std::optional<std::vector<WindowListEntry>> onScreen;
    std::optional<std::int32_t> front;
    std::optional<AccessibilityElement> focused;
    std::optional<ScreenRect> focusedFrame;
    std::optional<ScreenRect> watchedBounds;  // of the watched window while it is on screen

    bool operator==(const Answers&) const = default;
};

Answers fromSource(WindowGeometrySource& source, std::int32_t pid, std::uint32_t watched) {
    const CaptureSelection selection{ScreenRect{}, watched, pid};
    Answers answers{source.onScreenWindows(), source.frontmostProcessID(), source.focusedWindow(pid), {},
                    CaptureGeometry(source).selectedWindowBounds(selection)};
    if (answers.focused) answers.focusedFrame = source.accessibilityFrame(*answers.focused);
    return answers;
}

WindowListEntry entryOf(const X11Window& window) {
    return WindowListEntry{window.id, window.isOnScreen, window.frame, window.layer};
}

// The same questions asked of the display directly.
Answers fromDisplay(X11Desktop& desktop, std::int32_t pid, std::uint32_t watched) {
    Answers answers;
    answers.onScreen.emplace();
    for (const auto& window : desktop.windows())
        if (window.isOnScreen) answers.onScreen->push_back(entryOf(window));
    answers.front = desktop.activeProcessID();
    if (const auto active = desktop.activeWindow()) {
        if (const auto window = desktop.window(*active); window && window->processID == pid) {
            answers.focused = AccessibilityElement{window->id};
            answers.focusedFrame = window->frame;
        }
    }
    if (const auto window = desktop.window(watched); window && window->isOnScreen)
        answers.watchedBounds = window->frame;
    return answers;
}

// The colour windows' process, which they name in _NET_WM_PID.
std::int32_t windowsProcess() { return static_cast<std::int32_t>(::getppid()); }

const WindowListEntry* entryFor(const Answers& answers, std::uint32_t id) {
    if (!answers.onScreen) return nullptr;
    for (const auto& entry : *answers.onScreen)
        if (entry.number == id) return &entry;
    return nullptr;
}

TEST(X11WindowWatcherTest, MovingRaisingFocusingAndHidingAWindowReachTheSnapshotAsTheDisplayAnswers) {
    // The test setup installs Xvfb, openbox and xdotool; without them this fails.
    ASSERT_TRUE(PrivateDesktop::available()) << "Xvfb, openbox or xdotool missing";
    PrivateDesktop desktop(false);
    ColourWindow first(desktop.name(), 100, 100, 300, 200, 0xff0000);
    ColourWindow second(desktop.name(), 250, 180, 300, 200, 0x0000ff);
    X11WindowGeometrySource source(X11WindowWatcher::start(desktop.name()));
    X11Desktop direct(desktop.name());
    // A window manager still starting up may miss a window mapped in that
    // moment: map it again until it is managed.
    const auto managed = [&](const ColourWindow& window) {
        for (const auto& listed : direct.windows())
            if (listed.id == window.id()) return true;
        return false;
    };
    for (ColourWindow* window : {&first, &second}) {
        for (int attempt = 0; attempt < 10 && !waitUntil([&] { return managed(*window); }, 3); ++attempt)
            window->remap();
        ASSERT_TRUE(managed(*window));
    }
    const std::int32_t pid = windowsProcess();

    // Each step changes the display, then the snapshot must show the change
    // and agree with the direct queries.
    struct Step {
        const char* what;
        std::vector<std::string> xdotool;
        std::function<bool(const Answers&)> seen;
    };
    const std::string firstID = std::to_string(first.id());
    const std::vector<Step> steps{
        {"the second one activated", {"windowactivate", std::to_string(second.id())},
         [&](const Answers& a) {
             return a.focused == AccessibilityElement{second.id()} && a.onScreen && !a.onScreen->empty() &&
                    a.onScreen->front().number == second.id();
         }},
        {"moved", {"windowmove", firstID, "500", "400"},
         [&](const Answers& a) { return a.watchedBounds && a.watchedBounds->x >= 500 && a.watchedBounds->y >= 400; }},
        {"raised and focused", {"windowactivate", firstID},
         [&](const Answers& a) {
             return a.focused == AccessibilityElement{first.id()} && a.onScreen && !a.onScreen->empty() &&
                    a.onScreen->front().number == first.id();
         }},
        {"resized", {"windowsize", firstID, "200", "150"},
         [&](const Answers& a) {
             return a.focusedFrame && a.focusedFrame->width == 200 && a.focusedFrame->height == 150;
         }},
        {"hidden", {"windowunmap", firstID},
         [&](const Answers& a) {
             return !entryFor(a, first.id()) && a.focused != AccessibilityElement{first.id()} && !a.watchedBounds;
         }},
    };
    for (const auto& step : steps) {
        if (!step.xdotool.empty()) {
            ASSERT_TRUE(desktop.xdotool(step.xdotool)) << step.what;
        }
        // The window manager may still be settling: wait until the snapshot
        // shows the change and both views are of the same state.
        Answers snapshot, live;
        EXPECT_TRUE(waitUntil([&] {
            snapshot = fromSource(source, pid, first.id());
            live = fromDisplay(direct, pid, first.id());
            return step.seen(snapshot) && snapshot == live;
        }, 10)) << step.what;
    }
}

// Without a window manager the active window is the one holding the input
// focus, and moving the focus between two top-level windows tells the root
// window nothing.
TEST(X11WindowWatcherTest, WithoutAWindowManagerTheFocusMovingBetweenWindowsReachesTheSnapshot) {
    ASSERT_TRUE(VirtualDisplay::available()) << "Xvfb is not installed";
    VirtualDisplay display(800, 600);
    ColourWindow first(display.name(), 10, 10, 200, 150, 0xff0000);
    ColourWindow second(display.name(), 300, 10, 200, 150, 0x0000ff);
    X11WindowGeometrySource source(X11WindowWatcher::start(display.name()));
    X11Desktop direct(display.name());
    const std::int32_t pid = windowsProcess();

    XcbConnectionHandle connection(xcb_connect(display.name().c_str(), nullptr));
    ASSERT_FALSE(xcb_connection_has_error(connection.get()));
    for (const auto target : {first.id(), second.id(), first.id()}) {
        xcb_set_input_focus(connection.get(), XCB_INPUT_FOCUS_PARENT, target, XCB_CURRENT_TIME);
        xcb_flush(connection.get());
        Answers snapshot, live;
        EXPECT_TRUE(waitUntil([&] {
            snapshot = fromSource(source, pid, target);
            live = fromDisplay(direct, pid, target);
            return snapshot.focused == AccessibilityElement{target} && snapshot == live;
        }, 10)) << target;
        EXPECT_EQ(snapshot.front, pid);
    }
}

TEST(X11WindowWatcherTest, WithoutADisplayNothingIsReadable) {
    X11WindowGeometrySource source(X11WindowWatcher::start(std::string(":4321")));
    EXPECT_EQ(source.onScreenWindows(), std::nullopt);
    EXPECT_EQ(source.windowEntries(1), std::nullopt);
    EXPECT_EQ(source.frontmostProcessID(), std::nullopt);
    EXPECT_EQ(source.focusedWindow(1), std::nullopt);
    EXPECT_EQ(source.accessibilityFrame(AccessibilityElement{1}), std::nullopt);
}

}  // namespace
}  // namespace orvia::testing
