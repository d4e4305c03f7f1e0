#include "screen/capture/window_activation.hpp"

#include <cmath>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"

namespace orvia {
namespace {

constexpr const char* windowClosedText = "This window closed while opening it.";
constexpr const char* notOnScreenText = "This window couldn\u2019t be brought on screen.";
constexpr const char* notForwardText = "The selected app didn\u2019t come forward.";

// Only the size is compared: a window that moved while it came forward still
// counts as the one that was raised. A value that is not a number differs.
bool sizeDiffers(const std::optional<ScreenRect>& axFrame, const ScreenRect& frame) {
    if (!axFrame) return false;
    const double dw = std::abs(axFrame->width - frame.width);
    const double dh = std::abs(axFrame->height - frame.height);
    return !(dw < activationSizeTolerance) || !(dh < activationSizeTolerance);
}

}  // namespace

std::optional<ScreenRect> raiseWindow(WindowActivationSystem& platform, const ShareableWindow& window,
                                      std::int32_t processID) {
    if (!platform.isAccessibilityTrusted()) return std::nullopt;
    platform.setApplicationFrontmost(processID);
    const auto windows = platform.applicationWindows(processID);
    if (!windows) return std::nullopt;

    const std::string wanted = window.title.value_or("");
    std::vector<AccessibilityElement> titled;
    for (const auto& element : *windows)
        if (platform.windowTitle(element).value_or("") == wanted) titled.push_back(element);
    std::vector<AccessibilityElement> framed;
    for (const auto& element : titled) {
        const auto frame = platform.accessibilityFrame(element);
        if (frame && framesMatch(*frame, window.frame)) framed.push_back(element);
    }
    const auto& chosen = framed.size() == 1 ? framed : titled;
    if (chosen.size() != 1) return std::nullopt;

    platform.raiseWindow(processID, chosen.front());
    return platform.accessibilityFrame(chosen.front());
}

Task<ShareableWindow> activateWindow(std::shared_ptr<CaptureSystem> system,
                                     std::shared_ptr<WindowActivationSystem> activation, Executor& work,
                                     ShareableWindow window, std::int32_t processID) {
    WindowActivationSystem& platform = *activation;
    // The first check of cancellation.
    co_await detail::NextTurn{};
    if (!platform.isAccessibilityTrusted()) platform.activateApplication(processID);
    std::optional<ScreenRect> axFrame = raiseWindow(platform, window, processID);

    const std::uint32_t number = window.windowID;
    for (int attempt = 0;; ++attempt) {
        // (Named first: GCC 12 destroys a temporary lambda with captures twice.)
        auto fetch = [system] { return system->shareableContent(); };
        const ShareableContent content = co_await runToEnd(work, std::move(fetch));
        const ShareableWindow* fresh = nullptr;
        for (const auto& candidate : content.windows)
            if (candidate.windowID == number) fresh = &candidate;
        if (!fresh) throw OrviaError(windowClosedText);
        window = *fresh;

        const auto frontmost = platform.frontmostProcessID();
        const bool isFrontmost = frontmost && *frontmost == processID;
        const bool differs = sizeDiffers(axFrame, window.frame);

        bool open = false;
        if (window.isOnScreen && !differs) {
            if (isFrontmost || !platform.isAccessibilityTrusted()) break;
            open = attempt == activationOpenPass;
        } else {
            open = attempt == activationOpenPass && !isFrontmost;
        }

        if (open) {
            co_await detail::NextTurn{};
            if (const auto url = platform.applicationBundleURL(processID)) {
                auto openApp = [activation, location = *url] { activation->openApplication(location); };
                co_await runToEnd(work, std::move(openApp));
                co_await detail::NextTurn{};
                axFrame = raiseWindow(platform, window, processID);
            }
        }

        co_await sleepFor(activationPassWait, ClockKind::uptime);
        if (attempt == activationPasses - 1) {
            if (window.isOnScreen) break;
            throw OrviaError(notOnScreenText);
        }
    }

    if (platform.isAccessibilityTrusted()) {
        const auto frontmost = platform.frontmostProcessID();
        if (!frontmost || *frontmost != processID) throw OrviaError(notForwardText);
    }
    co_return window;
}

}  // namespace orvia
