#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "platform/x11/x11_handles.hpp"

namespace orvia {

// Fakes input events of an X display through the XTEST extension, on a
// connection of its own.
//
// Keys: a keysym is pressed through the keycode that carries it in the
// current keyboard mapping. Characters on no key go through spare keycodes
// (those without symbols when the injector first met the display), bound to
// the character's keysym. A client reads a changed mapping only when it next
// looks a key up, so a spare is never bound anew while presses made with its
// earlier binding may still be unread: before that, the client that holds the
// input focus is pinged (_NET_WM_PING) and must answer, which it does only
// after it has read every event sent to it before the ping. A text that needs
// more spares than there are, while the focused client cannot be pinged, or
// more than maximumRounds bindings of them, is not typed at all; a client
// that stops answering stops the typing there. Bindings are kept after a text
// (the next one may need them again) until restoreKeyboardMapping.
//
// Threads: one thread at a time (the poster's input thread); no lock.
class XTestInjector {
public:
    // How many times one text may bind the spares.
    static constexpr int maximumRounds = 16;
    // How long a pinged client may take to answer.
    static constexpr std::chrono::milliseconds pingLimit{2000};

    // `display`: the X display name; DISPLAY when absent.
    explicit XTestInjector(std::optional<std::string> display);
    ~XTestInjector();
    XTestInjector(const XTestInjector&) = delete;
    XTestInjector& operator=(const XTestInjector&) = delete;

    // Pointer and wheel input; dropped while the display cannot be reached.
    void movePointer(double x, double y);
    void pressButton(std::uint8_t button, bool down, double x, double y);
    void turnWheel(std::int32_t up, std::int32_t left);

    // Presses `keysym` with the modifier keysyms held around it. False (and
    // nothing posted) when the display or a key cannot be reached.
    bool pressKey(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers);

    // Types one keysym per character. False when it typed nothing, or only
    // the beginning (never a wrong character).
    bool typeText(const std::vector<std::uint32_t>& keysyms);

    // Puts the bound spares back to no symbols, once the focused client has
    // read their presses (or, when it cannot be asked, quietBeforeRestore
    // after the last key). False when it has to wait; `force` does not.
    bool restoreKeyboardMapping(bool force);

    // Whether spares are bound.
    bool bound() const;

    // From any thread: a typing under way stops at its next wait.
    void abandon() { abandoned_ = true; }

    // How long after the last key a spare may be put back when the focused
    // client cannot be asked whether it has read it.
    static constexpr std::chrono::milliseconds quietBeforeRestore{200};

private:
    struct KeyPlace {
        std::uint8_t keycode = 0;
        bool shifted = false;
    };
    struct Spare {
        std::uint8_t keycode = 0;
        std::uint32_t keysym = 0;   // 0 while unbound
        bool pressed = false;       // pressed since the focused client last answered a ping
    };

    bool connected();
    void readMapping();
    std::optional<KeyPlace> findOnKeys(std::uint32_t keysym) const;
    Spare* spareFor(std::uint32_t keysym);
    // A spare that may be bound anew: not in `inUse` and not pressed since
    // the focused client last answered.
    Spare* freeSpare(const std::set<std::uint8_t>& inUse);
    void fakeKey(std::uint8_t keycode, bool down);
    void fakeButton(std::uint8_t button, bool down);
    void fakeMotion(double x, double y);
    void tap(KeyPlace place, std::uint8_t shift);
    void bind(Spare& spare, std::uint32_t keysym);
    void sync();
    void drainEvents();
    // The window that takes pings for the client holding the input focus.
    std::optional<std::uint32_t> pingTarget();
    // Pings `target` and waits for its answer; marks every spare read.
    bool confirmRead(std::optional<std::uint32_t> target);
    std::uint32_t atom(const char* name);
    // Rounds needed for `missing` (distinct keysyms on no key), starting from
    // the spares as they are bound now.
    int roundsFor(const std::vector<std::uint32_t>& missing) const;

    std::optional<std::string> displayName_;
    Logger log_{"RemoteInput"};
    XcbConnectionHandle connection_;
    std::uint32_t root_ = 0;
    std::uint8_t minKeycode_ = 8;
    std::uint8_t keysymsPerKeycode_ = 0;
    std::vector<std::uint32_t> keysyms_;   // the core keyboard mapping as last read
    std::vector<Spare> spares_;
    std::uint32_t pingSerial_ = 0;
    UptimeClock::time_point lastKey_{};
    std::atomic<bool> abandoned_{false};
    std::uint32_t protocolsAtom_ = 0;
    std::uint32_t pingAtom_ = 0;
};

}  // namespace orvia
