#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/task.hpp"
#include "screen/capture/capture_system.hpp"
#include "screen/geometry/window_geometry_source.hpp"

namespace orvia {

// The window system's means to bring an application and one of its windows
// forward. The accessibility calls act only while the host is trusted for
// Accessibility. Main executor only, except `openApplication`.
class WindowActivationSystem {
public:
    virtual ~WindowActivationSystem() = default;

    // Whether the host may drive other applications' windows.
    virtual bool isAccessibilityTrusted() = 0;
    // Brings the running application with `processID` forward, when there is
    // one.
    virtual void activateApplication(std::int32_t processID) = 0;
    // The process id of the frontmost application, when there is one.
    virtual std::optional<std::int32_t> frontmostProcessID() = 0;

    // Accessibility: asks the application to become frontmost.
    virtual void setApplicationFrontmost(std::int32_t processID) = 0;
    // The application's windows; absent when they cannot be read.
    virtual std::optional<std::vector<AccessibilityElement>> applicationWindows(std::int32_t processID) = 0;
    virtual std::optional<std::string> windowTitle(const AccessibilityElement& window) = 0;
    virtual std::optional<ScreenRect> accessibilityFrame(const AccessibilityElement& window) = 0;
    // Un-minimises the window, makes it the application's focused and main
    // window and raises it. Results are not checked.
    virtual void raiseWindow(std::int32_t processID, const AccessibilityElement& window) = 0;

    // Where the running application with `processID` is described; absent
    // without one.
    virtual std::optional<std::string> applicationBundleURL(std::int32_t processID) = 0;
    // Opens (activates) the application described at `bundleURL`, never a new
    // instance, without asking the user. Throws with the system's text. Off
    // the main executor.
    virtual void openApplication(const std::string& bundleURL) = 0;
};

// Brings `window` forward so that it can be captured and driven: a bounded
// series of passes that look at the window (through a fresh `content`) and
// act on it. Returns the window's latest snapshot, or throws OrviaError "This
// window closed while opening it.", "This window couldn’t be brought on
// screen." or "The selected app didn’t come forward.", the system's error, or
// TaskCancelled. Runs as a task of the main executor; `work` runs every call
// of `system` and `platform`, each of which may wait for the display.
Task<ShareableWindow> activateWindow(std::shared_ptr<CaptureSystem> system,
                                     std::shared_ptr<WindowActivationSystem> platform, Executor& work,
                                     ShareableWindow window, std::int32_t processID);

// Makes the application frontmost and raises the one window of it whose title
// (and, when that leaves one, frame) matches `window`. Returns that window's
// accessibility frame after the raise; nothing when not trusted, when no
// single window matches, or when the frame cannot be read. Waits for the
// window system: on a worker, never the main executor.
std::optional<ScreenRect> raiseWindow(WindowActivationSystem& platform, const ShareableWindow& window,
                                      std::int32_t processID);

inline constexpr int activationPasses = 12;
inline constexpr int activationOpenPass = 2;
inline constexpr double activationPassWait = 0.15;
inline constexpr double activationSizeTolerance = 2;

}  // namespace orvia
