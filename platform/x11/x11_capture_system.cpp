/*
 * Lists what can be captured on an X display and opens streams for it, once the user's permission
 * is confirmed. Both shareableContent and makeStream pass through requireGrant before anything
 * else. A listing copies the desktop's displays and windows and has application name the program
 * behind each window; makeStream turns the chosen filter into a window or a screen region for an
 * X11CaptureStream. The application entries, loaded on first need, are kept between calls.
 */
#include "platform/x11/x11_capture_system.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "platform/x11/x11_capture_stream.hpp"
#include "screen/capture/capture_rules.hpp"

namespace orvia {
namespace {

// Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
// another user, so it counts as running.
bool processRuns(std::int32_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

std::optional<std::string> processName(std::int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name) || name.empty()) return std::nullopt;
    return name;
}

}  // namespace

X11CaptureSystem::X11CaptureSystem(std::shared_ptr<X11Desktop> desktop, std::function<bool()> granted)
    : desktop_(std::move(desktop)), granted_(std::move(granted)) {}

void X11CaptureSystem::requireGrant() const {
    // An empty granted counts as a refusal.
    if (granted_ && granted_()) return;
    desktop_->displays();  // an unreachable display says so first
    throw std::runtime_error(notAllowedText);
}

std::optional<ShareableApplication> X11CaptureSystem::application(const X11Window& window) {
    if (!window.processID) return std::nullopt;
    // Loaded once even when several threads ask, so entries installed later are not seen by this
    // object.
    std::call_once(entriesLoaded_, [this] { entries_ = ApplicationEntries::load(); });
    const std::int32_t pid = *window.processID;
    const ApplicationEntry* entry = entries_.match(window.className, window.instanceName);
    // Without an entry: the window's class, else the process's name.
    std::string fallback;
    // A window of class Foo without an entry gets Foo as both name and identifier; without a class
    // the process name is used, or Application when that cannot be read.
    if (!entry) fallback = window.className ? *window.className : processName(pid).value_or("Application");

    ShareableApplication application;
    application.processID = pid;
    application.applicationName = entry ? entry->name : fallback;
    application.bundleIdentifier = entry ? entry->id : fallback;
    // Set after the entry's identifier, so that it wins even when an entry matched.
    if (pid == getpid()) application.bundleIdentifier = std::string(capture_rules::ownBundleIdentifier);
    if (entry) application.bundleURL = entry->path.string();
    application.isRegular = processRuns(pid) && !window.skipsTaskbar;
    return application;
}

ShareableContent X11CaptureSystem::shareableContent() {
    requireGrant();
    ShareableContent content;
    content.displays = desktop_->displays();
    for (const auto& window : desktop_->windows()) {
        ShareableWindow shareable;
        shareable.windowID = window.id;
        shareable.frame = window.frame;
        shareable.title = window.title;
        shareable.layer = window.layer;
        shareable.isOnScreen = window.isOnScreen;
        shareable.owningApplication = application(window);
        content.windows.push_back(std::move(shareable));
    }
    return content;
}

std::unique_ptr<CaptureStream> X11CaptureSystem::makeStream(const CaptureFilter& filter,
                                                            const CaptureStreamConfiguration& configuration,
                                                            CaptureStreamOutput output) {
    requireGrant();
    if (!desktop_->displayName()) throw std::runtime_error("The X display is not reachable.");
    if (!output.sampleQueue || !output.onSample) throw std::runtime_error("The capture has nowhere to deliver.");
    // For a window the region keeps its default; only a display has to be looked up.
    ScreenRect region;
    if (!filter.windowID) {
        bool found = false;
        for (const auto& display : desktop_->displays()) {
            if (display.displayID != filter.displayID) continue;
            region = display.frame;
            found = true;
        }
        if (!found) throw std::runtime_error("This display is no longer available.");
    }
    return std::make_unique<X11CaptureStream>(*desktop_->displayName(), filter.windowID, region, configuration,
                                              std::move(output));
}

}  // namespace orvia
