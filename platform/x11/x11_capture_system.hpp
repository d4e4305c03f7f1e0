#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/x11/application_entries.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "screen/capture/capture_system.hpp"

namespace orvia {

// Screen capture on the X display: the monitors and client windows of an
// `X11Desktop` as shareable content, each window's application named by its
// desktop entry (matched through WM_CLASS) and its process (_NET_WM_PID), and
// streams of `X11CaptureStream`. This program's own windows carry its own
// bundle identifier, so they are never offered. Nothing is listed or captured
// unless the user granted Screen Recording (`granted`, asked at every call).
// Thread-safe.
class X11CaptureSystem final : public CaptureSystem {
public:
    static constexpr const char* notAllowedText = "Screen Recording is not allowed for Orvia.";

    X11CaptureSystem(std::shared_ptr<X11Desktop> desktop, std::function<bool()> granted);

    ShareableContent shareableContent() override;
    std::unique_ptr<CaptureStream> makeStream(const CaptureFilter& filter,
                                              const CaptureStreamConfiguration& configuration,
                                              CaptureStreamOutput output) override;

    // The application of a window, when its process is known.
    std::optional<ShareableApplication> application(const X11Window& window);

private:
    void requireGrant() const;

    std::shared_ptr<X11Desktop> desktop_;
    std::function<bool()> granted_;
    std::once_flag entriesLoaded_;
    ApplicationEntries entries_;
};

}  // namespace orvia
