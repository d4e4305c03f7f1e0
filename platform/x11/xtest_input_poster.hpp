#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "platform/x11/wheel_steps.hpp"
#include "platform/x11/x11_handles.hpp"
#include "screen/input/input_event_poster.hpp"

namespace orvia {

// Remote input as events of the X display, faked through the XTEST
// extension on a connection of its own.
//
// Keys: a macOS key code becomes its keysym (platform/x11/mac_key_table),
// pressed through the keycode that carries it in the current keyboard
// mapping; modifier flags become presses of Shift, Control, Alt and Super
// around it. Text: each character goes through the keycode that already
// carries its keysym (with Shift for the second level); any other character
// through a spare keycode (one without symbols when the poster first met the
// display) bound to the character's keysym for the time of the typing. The
// spares are put back to no symbols a short while after the last typing
// (restoreDelaySeconds): a client reads a changed mapping only when it next
// looks a key up, so putting them back at once could let it read the key of
// the character as nothing. They are also put back when the poster goes.
//
// Scrolling: pixels become steps of the core wheel (buttons 4 to 7), see
// WheelSteps.
//
// Threads: the main executor only (it also runs the restore timer). The
// connection is made on first use and made again after it broke; while there
// is no display, pointer events are dropped and keys fail.
class XTestInputPoster final : public InputEventPoster, public std::enable_shared_from_this<XTestInputPoster> {
public:
    static constexpr double restoreDelaySeconds = 0.2;

    // `display`: the X display name; DISPLAY when absent.
    static std::shared_ptr<XTestInputPoster> create(Executor& main, std::optional<std::string> display = std::nullopt);
    ~XTestInputPoster() override;
    XTestInputPoster(const XTestInputPoster&) = delete;
    XTestInputPoster& operator=(const XTestInputPoster&) = delete;

    void movePointer(double x, double y, bool dragging, std::int64_t clickState) override;
    void pressButton(MouseButton button, bool down, double x, double y, std::int64_t clickState) override;
    void scroll(std::int32_t dx, std::int32_t dy, std::optional<InputCommand::ScrollPhase> phase) override;
    bool canPressKey(std::uint16_t key) const override;
    void pressKey(std::uint16_t key, std::uint64_t flags) override;
    void typeText(const std::string& text) override;

    // Puts the spare keycodes back now, when they are bound.
    void restoreKeyboardMapping();

private:
    XTestInputPoster(Executor& main, std::optional<std::string> display);

    // Where a keysym is typed: its keycode and whether Shift selects it.
    struct KeyPlace {
        std::uint8_t keycode = 0;
        bool shifted = false;
    };

    bool connected();
    void readMapping();
    std::optional<KeyPlace> find(std::uint32_t keysym) const;
    void fakeKey(std::uint8_t keycode, bool down);
    void fakeButton(std::uint8_t button, bool down);
    void fakeMotion(double x, double y);
    void tapKey(KeyPlace place, std::uint8_t shift);
    void bind(std::uint8_t keycode, std::uint32_t keysym);
    void sync();
    void scheduleRestore();

    Executor& main_;
    std::optional<std::string> displayName_;
    Logger log_{"RemoteInput"};

    XcbConnectionHandle connection_;
    std::uint32_t root_ = 0;
    // The core keyboard mapping as last read.
    std::uint8_t minKeycode_ = 8;
    std::uint8_t keysymsPerKeycode_ = 0;
    std::vector<std::uint32_t> keysyms_;
    // Keycodes without symbols when first met, and those of them now bound.
    std::vector<std::uint8_t> spares_;
    std::vector<std::uint8_t> bound_;
    std::optional<TimerId> restoreTimer_;
    x11::WheelSteps wheel_;
};

}  // namespace orvia
