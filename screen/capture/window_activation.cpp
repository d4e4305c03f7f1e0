/*
 * Brings a chosen window to the front by repeated looking and acting, until a fresh snapshot shows
 * it ready or the passes run out. raiseWindow does one raise through accessibility and reports the
 * frame it then reads; activateWindow compares that frame with later snapshots, opens the
 * application once if raising wasn't enough, and checks at the end who is frontmost. Calls that
 * touch the window system are handed to the work executor, and the coroutine resumes with their
 * results.
 */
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
    // Without an accessibility frame there is nothing to compare, so the snapshot's on-screen flag
    // decides alone.
    if (!axFrame) return false;
    const double dw = std::abs(axFrame->width - frame.width);
    const double dh = std::abs(axFrame->height - frame.height);
    // The negated form makes a NaN difference count as differing. With the tolerance of 2, widths
    // 800 and 801.5 agree, while 800 and 802 differ.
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
    // A missing title is treated as empty on both sides, so an untitled window can still be
    // matched with an untitled element.
    for (const auto& element : *windows)
        if (platform.windowTitle(element).value_or("") == wanted) titled.push_back(element);
    std::vector<AccessibilityElement> framed;
    for (const auto& element : titled) {
        const auto frame = platform.accessibilityFrame(element);
        if (frame && framesMatch(*frame, window.frame)) framed.push_back(element);
    }
    // The frame only breaks ties between equal titles. Two windows with the same title and one
    // matching frame give that one; a single titled window is taken even if its frame doesn't
    // match; two titled windows with no frame or both frames matching leave two candidates, and
    // nothing is raised.
    const auto& chosen = framed.size() == 1 ? framed : titled;
    if (chosen.size() != 1) return std::nullopt;

    platform.raiseWindow(processID, chosen.front());
    return platform.accessibilityFrame(chosen.front());
}

Task<ShareableWindow> activateWindow(std::shared_ptr<CaptureSystem> system,
                                     std::shared_ptr<WindowActivationSystem> activation, Executor& work,
                                     ShareableWindow window, std::int32_t processID) {
    // Every question to the window system and every act on it runs on
    // `work`: the task's own executor never waits for the display. (Lambdas
    // with captures are named before the co_await: GCC 12 destroys a
    // temporary one twice.)
    struct Look {
        ShareableContent content;
        std::optional<std::int32_t> frontmost;
        bool trusted = false;
    };
    // The first check of cancellation.
    co_await detail::NextTurn{};
    auto bringForward = [activation, window, processID] {
        // Without the accessibility permission raiseWindow returns at once, so plain activation is
        // the only push the application gets here.
        if (!activation->isAccessibilityTrusted()) activation->activateApplication(processID);
        return raiseWindow(*activation, window, processID);
    };
    std::optional<ScreenRect> axFrame = co_await runToEnd(work, std::move(bringForward));

    const std::uint32_t number = window.windowID;
    for (int attempt = 0;; ++attempt) {
        auto look = [system, activation] {
            Look seen;
            seen.content = system->shareableContent();
            seen.frontmost = activation->frontmostProcessID();
            seen.trusted = activation->isAccessibilityTrusted();
            return seen;
        };
        const Look seen = co_await runToEnd(work, std::move(look));
        const ShareableWindow* fresh = nullptr;
        for (const auto& candidate : seen.content.windows)
            if (candidate.windowID == number) fresh = &candidate;
        if (!fresh) throw OrviaError(windowClosedText);
        // Later raises match by title and frame, so they must use the newest snapshot rather than
        // the caller's.
        window = *fresh;

        const bool isFrontmost = seen.frontmost && *seen.frontmost == processID;
        const bool differs = sizeDiffers(axFrame, window.frame);

        bool open = false;
        if (window.isOnScreen && !differs) {
            // Being frontmost is demanded only when the host is trusted; otherwise an on-screen
            // window is enough to finish.
            if (isFrontmost || !seen.trusted) break;
            open = attempt == activationOpenPass;
        } else {
            // Opening is tried on one pass only, the third, since attempt counts from 0. An
            // application already in front isn't opened again, as its window is what lags behind.
            open = attempt == activationOpenPass && !isFrontmost;
        }

        if (open) {
            co_await detail::NextTurn{};
            auto openApp = [activation, processID] {
                const auto url = activation->applicationBundleURL(processID);
                if (url) activation->openApplication(*url);
                return url.has_value();
            };
            if (co_await runToEnd(work, std::move(openApp))) {
                co_await detail::NextTurn{};
                auto raise = [activation, window, processID] { return raiseWindow(*activation, window, processID); };
                // The new frame replaces the old one even when it is absent, in which case the
                // following passes no longer compare sizes.
                axFrame = co_await runToEnd(work, std::move(raise));
            }
        }

        co_await sleepFor(activationPassWait, ClockKind::uptime);
        // Twelve passes of 0.15 s wait about 1.8 s in all, besides the time the calls take. After
        // the last one an on-screen window is accepted even if its size still differs.
        if (attempt == activationPasses - 1) {
            if (window.isOnScreen) break;
            throw OrviaError(notOnScreenText);
        }
    }

    // Leaving the loop doesn't prove the application is in front, because the last pass accepts a
    // window that is merely on screen. An unknown frontmost process counts as staying behind.
    auto stayedBehind = [activation, processID] {
        if (!activation->isAccessibilityTrusted()) return false;
        const auto frontmost = activation->frontmostProcessID();
        return !frontmost || *frontmost != processID;
    };
    if (co_await runToEnd(work, std::move(stayedBehind))) throw OrviaError(notForwardText);
    co_return window;
}

}  // namespace orvia
