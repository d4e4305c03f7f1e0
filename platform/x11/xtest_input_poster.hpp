#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "platform/x11/wheel_steps.hpp"
#include "screen/input/input_event_poster.hpp"

namespace orvia {

class XTestInjector;

// Remote input as events of the X display, faked through the XTEST
// extension (XTestInjector) on a thread of its own, so that typing a long
// text never holds the main executor. Every event goes through one queue,
// in the order it was posted.
//
// Keys: a macOS key code becomes its keysym (platform/x11/mac_key_table);
// modifier flags become presses of Shift, Control, Alt and Super around it.
// Text: each character is typed through the key that carries it, or through
// a spare keycode bound to it (see XTestInjector). The spares are put back a
// short while after the last typing (restoreDelaySeconds), on the main
// executor's clock, and when the poster goes.
//
// What cannot be posted (no display, no such key, a text that cannot be
// typed exactly) is left out and logged, once until input is posted again:
// the session goes on. A text that would make more than
// maximumQueuedCharacters wait is refused with keyboardEventText.
//
// Scrolling: pixels become steps of the core wheel (buttons 4 to 7), see
// WheelSteps.
//
// Threads: the public functions run on the main executor (the restore timer
// too) and only queue work; the input thread owns the injector. The queue is
// guarded by a lock. Destruction puts the spares back and joins the thread.
class XTestInputPoster final : public InputEventPoster, public std::enable_shared_from_this<XTestInputPoster> {
public:
    static constexpr double restoreDelaySeconds = 0.2;
    // Two of the longest texts the phone sends at once (64 KB in commands of
    // at most 8,192 bytes), waiting to be typed.
    static constexpr std::size_t maximumQueuedCharacters = 131072;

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

    // Queues putting the spare keycodes back.
    void restoreKeyboardMapping();

private:
    using Work = std::function<void(XTestInjector&)>;

    XTestInputPoster(Executor& main, std::optional<std::string> display);
    void enqueue(Work work, std::size_t characters = 0);
    void run();
    void scheduleRestore();
    // On the input thread: logs `text` unless it was the last thing logged.
    void report(const char* text);

    Executor& main_;
    Logger log_{"RemoteInput"};
    x11::WheelSteps wheel_;
    std::optional<TimerId> restoreTimer_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<Work, std::size_t>> queue_;   // work and the characters it types
    std::size_t queuedCharacters_ = 0;
    bool stopping_ = false;

    // Input thread only.
    std::unique_ptr<XTestInjector> injector_;
    const char* lastReport_ = nullptr;
    std::thread thread_;
};

}  // namespace orvia
