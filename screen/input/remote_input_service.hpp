#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "core/input/mouse_click_sequence.hpp"
#include "core/input/scroll_pixel_accumulator.hpp"
#include "screen/input/focus_observer.hpp"
#include "screen/input/input_event_poster.hpp"
#include "screen/input/input_service.hpp"

namespace orvia {

// The host's input service: keeps what a remote mouse needs (the held left
// button, the drag anchor, the click sequence, an open scroll gesture with
// its fractional pixels) and turns each command into events of the poster.
// Nothing is posted while `controlAllowed` says no (the user has not granted
// Accessibility); held input is released instead. A key command for a key
// the poster cannot press posts nothing (logged once).
//
// Click counts: the desktop's events carry none, so the count comes from the
// click-sequence model with a fixed interval of 0.5 s between presses (the
// usual double-click time of desktop toolkits).
//
// Threads: main executor only, like the dispatcher that calls it; no lock.
class RemoteInputService final : public InputService {
public:
    static constexpr double doubleClickInterval = 0.5;
    static constexpr std::string_view shortcutsNeedAccessibilityText =
        "Allow Accessibility for Orvia on your Mac to send shortcuts.";

    RemoteInputService(std::shared_ptr<InputEventPoster> poster, std::shared_ptr<FocusObserver> focus,
                       std::function<bool()> controlAllowed, const Clocks& clocks);

    void handleInputCommand(const InputCommand& command) override;
    void releaseInput() override;
    void sendShortcut(std::uint16_t key, std::uint64_t modifiers) override;
    bool held() const override { return held_; }
    void setBounds(const ScreenRect& bounds) override { bounds_ = bounds; }
    ScreenRect bounds() const override { return bounds_; }
    std::optional<std::int32_t> frontmostProcessID() const override;
    void setOnApplicationActivated(std::function<void()> callback) override;

    std::int64_t clickCount() const { return clickCount_; }

private:
    struct Point {
        double x = 0;
        double y = 0;
    };
    static Point map(double x, double y, const ScreenRect& rect);

    void move(const InputCommand& command, Point point);
    void down(const InputCommand& command, Point point);
    void up();
    void rightClick(Point point);
    void scroll(const InputCommand& command);
    void pressKey(std::uint16_t key, std::uint64_t modifiers);

    std::shared_ptr<InputEventPoster> poster_;
    std::shared_ptr<FocusObserver> focus_;
    std::function<bool()> controlAllowed_;
    const Clocks& clocks_;

    bool held_ = false;
    MouseClickSequence clicks_;
    std::int64_t clickCount_ = 1;
    ScrollPixelAccumulator scrollPixels_;
    bool scrolling_ = false;
    Point location_;
    struct Anchor {
        Point point;
        ScreenRect rect;
    };
    std::optional<Anchor> dragAnchor_;
    ScreenRect bounds_;
    Logger log_{"RemoteInput"};
    bool missingKeyLogged_ = false;
};

}  // namespace orvia
