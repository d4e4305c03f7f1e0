#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "screen/capture/capture_system.hpp"
#include "screen/capture/window_activation.hpp"

namespace orvia {

// An in-process screen capture: the content is what the test sets, and every
// stream made is recorded so that the test can deliver samples on its queue
// and make it stop by itself. Thread-safe.
class FakeCaptureSystem final : public CaptureSystem {
public:
    struct StreamRecord {
        CaptureFilter filter;
        CaptureStreamConfiguration configuration;
        CaptureStreamOutput output;
        bool started = false;
        bool stopped = false;
    };

    void setContent(ShareableContent content);
    ShareableContent content() const;
    // Each fetch runs `onFetch` first (it may change the content).
    std::function<void(FakeCaptureSystem&)> onFetch;
    std::optional<std::string> contentError;
    std::optional<std::string> startError;
    int fetches() const;

    std::vector<std::shared_ptr<StreamRecord>> streams() const;
    // Posts a sample to the stream's queue.
    void deliver(std::size_t stream, CaptureSample sample);
    // A complete picture of `width` × 2 pixels.
    void deliverPicture(std::size_t stream, int width);
    void stopByItself(std::size_t stream, const std::string& error);

    ShareableContent shareableContent() override;
    std::unique_ptr<CaptureStream> makeStream(const CaptureFilter& filter,
                                              const CaptureStreamConfiguration& configuration,
                                              CaptureStreamOutput output) override;

private:
    mutable std::mutex mutex_;
    ShareableContent content_;
    int fetches_ = 0;
    std::vector<std::shared_ptr<StreamRecord>> streams_;
};

// Window activation on a scripted desktop. Calls are recorded by name.
class FakeWindowActivation final : public WindowActivationSystem {
public:
    struct Window {
        AccessibilityElement element;
        std::string title;
        std::optional<ScreenRect> frame;
    };

    bool trusted = true;
    std::optional<std::int32_t> frontmost;
    std::map<std::int32_t, std::vector<Window>> windows;  // by process id
    std::optional<std::string> bundleURL;
    std::optional<std::string> openError;
    // Runs after each raise (it may change the desktop).
    std::function<void(const AccessibilityElement&)> onRaise;
    std::vector<std::string> calls;
    // Calls made while `caller` ran (it should hand them to a worker).
    const Executor* caller = nullptr;
    int callsOnCaller = 0;

    bool isAccessibilityTrusted() override {
        noteCall();
        return trusted;
    }
    void activateApplication(std::int32_t processID) override;
    std::optional<std::int32_t> frontmostProcessID() override {
        noteCall();
        return frontmost;
    }
    void setApplicationFrontmost(std::int32_t processID) override;
    std::optional<std::vector<AccessibilityElement>> applicationWindows(std::int32_t processID) override;
    std::optional<std::string> windowTitle(const AccessibilityElement& window) override;
    std::optional<ScreenRect> accessibilityFrame(const AccessibilityElement& window) override;
    void raiseWindow(std::int32_t processID, const AccessibilityElement& window) override;
    std::optional<std::string> applicationBundleURL(std::int32_t) override {
        noteCall();
        return bundleURL;
    }
    void openApplication(const std::string& url) override;

private:
    void noteCall() {
        if (caller && caller->isCurrent()) ++callsOnCaller;
    }
    const Window* find(const AccessibilityElement& element) const;
};

}  // namespace orvia
