#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

// Xlib types without Xlib's header in every test.
struct _XDisplay;

namespace orvia::testing {

// A small X client for tests: one override-redirect window at a known place
// that holds the input focus and records the events it receives (keys with
// the keysym and text that Xlib looks up for them, buttons, motion) on a
// thread of its own. Its window carries _NET_WM_PID with this process's id
// and, unless told otherwise, answers _NET_WM_PING as toolkits do.
class XEventRecorder {
public:
    struct Behaviour {
        bool answersPings = true;
        // A busy client: after a change of the keyboard mapping it reads
        // nothing for this long, then looks up the keys it had queued.
        double pauseAfterMappingSeconds = 0;
    };

    struct Event {
        enum class Type { keyPress, keyRelease, buttonPress, buttonRelease, motion };
        Type type;
        int rootX = 0;
        int rootY = 0;
        unsigned state = 0;     // modifier and button masks before the event
        unsigned detail = 0;    // button number or keycode
        std::uint32_t keysym = 0;
    };

    XEventRecorder(const std::string& display, int x, int y, int width, int height, Behaviour behaviour);
    XEventRecorder(const std::string& display, int x, int y, int width, int height)
        : XEventRecorder(display, x, y, width, height, Behaviour{}) {}
    ~XEventRecorder();
    XEventRecorder(const XEventRecorder&) = delete;
    XEventRecorder& operator=(const XEventRecorder&) = delete;

    std::uint32_t window() const { return window_; }

    std::vector<Event> events() const;
    // Waits (at most `seconds`) until `condition` holds for the events so far.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& condition, double seconds = 10);
    // The characters of the key presses so far, as UTF-8.
    std::string typed() const;
    static std::string typed(const std::vector<Event>& events);

private:
    void run();

    Behaviour behaviour_;
    _XDisplay* display_ = nullptr;
    std::uint32_t window_ = 0;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::thread thread_;
};

// The text that a keysym stands for (Latin-1 and Unicode keysyms, Return,
// Tab and BackSpace), as UTF-8; empty for any other.
std::string textOfKeysym(std::uint32_t keysym);

}  // namespace orvia::testing
