/*
 * Posts pointer, wheel and key input to an X display, lending keycodes without symbols to
 * characters the keyboard lacks. Input calls go through connected(), which opens or reopens the
 * connection; the key paths then read the mapping afresh and look keysyms up in it. A press
 * through a spare marks it pressed, which bars it from being bound anew until confirmRead has an
 * answer from the focused client. Bindings stay on the server after a text, and
 * restoreKeyboardMapping takes them back, forced by the destructor if need be.
 */
#include "platform/x11/xtest_injector.hpp"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace orvia {

namespace {

// Rounds down and clamps to the signed 16 bits of a protocol coordinate: 12.9 gives 12, -0.5 gives
// -1 and 40000 gives 32767.
std::int16_t pixel(double value) {
    const double floored = std::floor(value);
    // The negated comparison is also true for NaN, which must not reach the cast below, where it
    // would be undefined.
    if (!(floored > -32768)) return -32768;
    if (floored > 32767) return 32767;
    return static_cast<std::int16_t>(floored);
}

}  // namespace

XTestInjector::XTestInjector(std::optional<std::string> display) : displayName_(std::move(display)) {}

// Forced, because no later call could put the spares back: it does not wait for the client to read
// their presses.
XTestInjector::~XTestInjector() { restoreKeyboardMapping(true); }

// Keeps a working connection, otherwise opens one. connection_ is set only after the extension and
// the screen were found, so a failed attempt leaves it null and the next call tries again.
bool XTestInjector::connected() {
    if (connection_ && !xcb_connection_has_error(connection_.get())) return true;
    if (connection_) log_.error("The X display connection broke; connecting again.");
    connection_.reset();
    // The keycodes stay, as they are chosen only once; keysym and pressed start over, so a spare
    // is bound again before its next use.
    for (auto& spare : spares_) spare = Spare{spare.keycode, 0, false};
    int screenNumber = 0;
    // xcb_connect returns an object even on failure, so only the error check tells whether there
    // is a connection.
    XcbConnectionHandle connection(xcb_connect(displayName_ ? displayName_->c_str() : nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get())) return false;
    const auto* extension = xcb_get_extension_data(connection.get(), &xcb_test_id);
    if (!extension || !extension->present) {
        log_.error("The X display has no XTEST extension; remote input cannot be posted.");
        return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Steps to the screen the display name selects; rem is zero when the display has no such
    // screen.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return false;
    root_ = screens.data->root;
    // Must come before the calls below, which send their requests through connection_.
    connection_ = std::move(connection);
    protocolsAtom_ = atom("WM_PROTOCOLS");
    pingAtom_ = atom("_NET_WM_PING");
    readMapping();
    if (spares_.empty()) {
        // The spares are chosen once: later, bound ones no longer look free.
        const int keycodes = static_cast<int>(keysyms_.size() / std::max<int>(keysymsPerKeycode_, 1));
        // When the mapping could not be read, keysyms_ is empty and the count is 0: no spare is
        // found, and the choice is made at the next connection.
        for (int keycode = minKeycode_; keycode < minKeycode_ + keycodes; ++keycode) {
            // Each keycode has a row of keysymsPerKeycode_ entries. With a minimum of 8 and 7
            // entries per row, keycode 10 starts at index 14.
            const auto first = keysyms_.begin() + (keycode - minKeycode_) * keysymsPerKeycode_;
            if (std::all_of(first, first + keysymsPerKeycode_, [](std::uint32_t keysym) { return keysym == 0; }))
                spares_.push_back(Spare{static_cast<std::uint8_t>(keycode), 0, false});
        }
    }
    return true;
}

std::uint32_t XTestInjector::atom(const char* name) {
    XcbReplyHandle<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_.get(), xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

// Replaces the cached mapping. Without a reply it is left empty with zero keysyms per keycode,
// which findOnKeys checks before it divides.
void XTestInjector::readMapping() {
    const xcb_setup_t* setup = xcb_get_setup(connection_.get());
    minKeycode_ = setup->min_keycode;
    // Fits a byte: keycodes run from 8 at the lowest to 255, which makes 248 at most.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    XcbReplyHandle<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        connection_.get(), xcb_get_keyboard_mapping(connection_.get(), setup->min_keycode, count), nullptr));
    keysyms_.clear();
    keysymsPerKeycode_ = 0;
    if (!reply) return;
    keysymsPerKeycode_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply.get());
    keysyms_.assign(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
}

std::optional<XTestInjector::KeyPlace> XTestInjector::findOnKeys(std::uint32_t keysym) const {
    if (keysymsPerKeycode_ == 0 || keysym == 0) return std::nullopt;
    // The first group's two levels: plain and with Shift. Spares do not count:
    // what they carry is ours.
    const std::size_t keycodes = keysyms_.size() / keysymsPerKeycode_;
    // The plain level is searched over all keycodes before the Shift level, so a keysym found on
    // both is pressed without Shift.
    for (int level = 0; level < std::min<int>(2, keysymsPerKeycode_); ++level) {
        for (std::size_t i = 0; i < keycodes; ++i) {
            const auto keycode = static_cast<std::uint8_t>(minKeycode_ + i);
            if (keysyms_[i * keysymsPerKeycode_ + static_cast<std::size_t>(level)] != keysym) continue;
            const bool spare = std::any_of(spares_.begin(), spares_.end(),
                                           [&](const Spare& s) { return s.keycode == keycode; });
            if (!spare) return KeyPlace{keycode, level == 1};
        }
    }
    return std::nullopt;
}

// The returned pointer stays valid through a typing, because spares_ changes its size only when
// connected() fills it.
XTestInjector::Spare* XTestInjector::spareFor(std::uint32_t keysym) {
    for (auto& spare : spares_) {
        if (spare.keysym == keysym) return &spare;
    }
    return nullptr;
}

// XTEST takes the time as a delay in milliseconds, so XCB_CURRENT_TIME, which is 0, means at once.
// The request is only queued: the caller has to flush.
void XTestInjector::fakeKey(std::uint8_t keycode, bool down) {
    xcb_test_fake_input(connection_.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

void XTestInjector::fakeButton(std::uint8_t button, bool down) {
    xcb_test_fake_input(connection_.get(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

// A detail of 0 makes the motion absolute, in the coordinates of root_.
void XTestInjector::fakeMotion(double x, double y) {
    xcb_test_fake_input(connection_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, pixel(x), pixel(y), 0);
}

void XTestInjector::sync() {
    // A round trip: every request before it has been carried out.
    XcbReplyHandle<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
}

void XTestInjector::drainEvents() {
    // Every client gets MappingNotify; nothing else is selected here.
    while (const XcbEventHandle event = XcbEventHandle(xcb_poll_for_event(connection_.get()))) {
    }
}

void XTestInjector::movePointer(double x, double y) {
    if (!connected()) return;
    fakeMotion(x, y);
    xcb_flush(connection_.get());
}

void XTestInjector::pressButton(std::uint8_t button, bool down, double x, double y) {
    if (!connected()) return;
    // X presses where the pointer is: it goes there first.
    fakeMotion(x, y);
    fakeButton(button, down);
    xcb_flush(connection_.get());
}

// The wheel is a set of buttons in X: 4 is up, 5 down, 6 left and 7 right, with one press and
// release per step. An `up` of -3 clicks button 5 three times; a count of 0 posts nothing.
void XTestInjector::turnWheel(std::int32_t up, std::int32_t left) {
    if (!connected()) return;
    auto turn = [&](std::int32_t count, std::uint8_t positive, std::uint8_t negative) {
        const std::uint8_t button = count > 0 ? positive : negative;
        for (std::int32_t i = 0; i < std::abs(count); ++i) {
            fakeButton(button, true);
            fakeButton(button, false);
        }
    };
    turn(up, 4, 5);
    turn(left, 6, 7);
    xcb_flush(connection_.get());
}

// Shift is held around this one key only, so the next character starts with it released.
void XTestInjector::tap(KeyPlace place, std::uint8_t shift) {
    if (place.shifted) fakeKey(shift, true);
    fakeKey(place.keycode, true);
    fakeKey(place.keycode, false);
    if (place.shifted) fakeKey(shift, false);
}

// Puts the keysym on every level of the keycode, so that the character does not depend on the
// Shift state. The request is only queued, but the server handles a connection's requests in
// order, so keys queued after it use the new binding.
void XTestInjector::bind(Spare& spare, std::uint32_t keysym) {
    std::vector<xcb_keysym_t> symbols(keysymsPerKeycode_, keysym);
    xcb_change_keyboard_mapping(connection_.get(), 1, spare.keycode, keysymsPerKeycode_, symbols.data());
    spare.keysym = keysym;
}

XTestInjector::Spare* XTestInjector::freeSpare(const std::set<std::uint8_t>& inUse) {
    // Unbound spares first, so that what the next text may need again stays.
    for (auto& spare : spares_) {
        if (!inUse.contains(spare.keycode) && !spare.pressed && spare.keysym == 0) return &spare;
    }
    // No unbound spare is left, so one whose presses have been read gives up its keysym, which the
    // caller then replaces.
    for (auto& spare : spares_) {
        if (!inUse.contains(spare.keycode) && !spare.pressed) return &spare;
    }
    return nullptr;
}

bool XTestInjector::bound() const {
    return std::any_of(spares_.begin(), spares_.end(), [](const Spare& spare) { return spare.keysym != 0; });
}

// Looks up every key before it posts any event, so a missing key cannot leave a modifier down.
// Modifiers go down in the given order and come up in reverse.
bool XTestInjector::pressKey(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers) {
    if (!connected()) return false;
    drainEvents();
    // Read for each command, since drainEvents throws away the notices that the mapping changed.
    readMapping();
    std::vector<std::uint8_t> held;
    for (auto modifier : modifiers) {
        const auto place = findOnKeys(modifier);
        // A modifier found only on the Shift level would need Shift held for itself, so the
        // command is refused.
        if (!place || place->shifted) return false;
        held.push_back(place->keycode);
    }
    std::optional<KeyPlace> place = findOnKeys(keysym);
    if (!place) {
        // A key the keyboard lacks goes through a spare, as characters do.
        Spare* spare = spareFor(keysym);
        if (!spare) {
            spare = freeSpare({});
            // If the spares are all waiting to be read, one answered ping clears their marks and
            // the second try succeeds. If there are no spares at all, it still finds none.
            if (!spare && confirmRead(pingTarget())) spare = freeSpare({});
            if (!spare) return false;
            bind(*spare, keysym);
        }
        spare->pressed = true;
        place = KeyPlace{spare->keycode, false};
    }
    for (auto keycode : held) fakeKey(keycode, true);
    // A key found only on the Shift level is pressed as it stands: the
    // command's own flags say whether Shift is down.
    fakeKey(place->keycode, true);
    fakeKey(place->keycode, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) fakeKey(*it, false);
    xcb_flush(connection_.get());
    // Starts the quiet time that restoreKeyboardMapping waits out when no window can be pinged.
    lastKey_ = UptimeClock::now();
    return true;
}

int XTestInjector::roundsFor(const std::vector<std::uint32_t>& missing) const {
    // Keysyms already on a spare are typed in the first round; the others
    // take the remaining spares, then all of them per further round.
    std::size_t unbound = 0;
    std::set<std::uint8_t> carrying;
    for (auto keysym : missing) {
        const auto it = std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.keysym == keysym; });
        if (it == spares_.end()) {
            ++unbound;
        } else {
            carrying.insert(it->keycode);
        }
    }
    if (unbound == 0) return 1;
    std::size_t firstRound = 0;
    // A spare that carries a needed keysym is taken, and a pressed one must wait for a ping, so
    // neither counts for the first round.
    for (const auto& spare : spares_) {
        if (!carrying.contains(spare.keycode) && !spare.pressed) ++firstRound;
    }
    if (unbound <= firstRound) return 1;
    const std::size_t rest = unbound - firstRound;
    // Rounds up. With 10 free spares and 25 unbound keysyms the first round takes 10, and the
    // other 15 give (15 + 9) / 10 = 2 more, 3 in all. spares_ must not be empty here, which
    // typeText checks before it calls.
    return 1 + static_cast<int>((rest + spares_.size() - 1) / spares_.size());
}

// Checks first whether the whole text can be typed, so these refusals post nothing. After that
// only an abandoned typing or an unanswered ping ends it early, with the beginning already typed.
bool XTestInjector::typeText(const std::vector<std::uint32_t>& keysyms) {
    if (keysyms.empty()) return true;
    if (!connected()) return false;
    drainEvents();
    readMapping();
    const auto shift = findOnKeys(XK_Shift_L);
    // Needed even when no character is shifted, since each tap is given its keycode.
    if (!shift) return false;

    std::vector<std::uint32_t> missing;
    {
        std::set<std::uint32_t> seen;
        for (auto keysym : keysyms) {
            // insert reports true only for a new keysym, so a repeated character counts once, as
            // roundsFor expects.
            if (!findOnKeys(keysym) && seen.insert(keysym).second) missing.push_back(keysym);
        }
    }
    if (!missing.empty() && spares_.empty()) {
        log_.error("The X keyboard has no free keycodes; a text with characters on no key was not typed.");
        return false;
    }
    // targetKnown tells a target not yet looked up from one that was looked up and is absent. The
    // lookup happens at most once per text.
    std::optional<std::uint32_t> target;
    bool targetKnown = false;
    if (!missing.empty()) {
        const int rounds = roundsFor(missing);
        if (rounds > maximumRounds) {
            log_.error("A text needs too many keyboard rebindings; it was not typed.");
            return false;
        }
        // Several rounds need a ping between them, so a focus that cannot be pinged refuses the
        // text before its first character.
        if (rounds > 1) {
            target = pingTarget();
            targetKnown = true;
            if (!target) {
                log_.error("A text needs more keyboard rebindings than the focused window can follow; it was not typed.");
                return false;
            }
        }
    }

    // Round by round: the spares a stretch of the text needs are bound
    // together, then the stretch is typed; a spare pressed in one round is
    // bound anew only after the focused client has answered a ping.
    std::size_t next = 0;
    while (next < keysyms.size()) {
        std::set<std::uint8_t> inRound;
        std::vector<Spare*> binding;
        std::size_t end = next;
        // Extends the stretch until a character needs a spare and none is free. With two unbound
        // spares and the characters p q r p, none of them on a key, the first stretch is p q;
        // after a ping the spares are reused and the second is r p.
        for (; end < keysyms.size(); ++end) {
            const auto keysym = keysyms[end];
            if (findOnKeys(keysym)) continue;
            Spare* spare = spareFor(keysym);
            if (!spare) {
                spare = freeSpare(inRound);
                if (!spare) break;
                // Noted at once, so that spareFor finds this spare if the character comes again in
                // the stretch; the request to the server follows once the stretch is complete.
                spare->keysym = keysym;
                binding.push_back(spare);
            }
            inRound.insert(spare->keycode);
        }
        // The very next character found no spare, so this pass has reserved and posted nothing. An
        // answered ping clears the marks and the pass is repeated, now with spares to take.
        if (end == next) {
            if (abandoned_) return false;
            if (!targetKnown) target = pingTarget();
            targetKnown = true;
            if (!confirmRead(target)) {
                log_.error("The focused window did not take the typed text in time; the rest was not typed.");
                return false;
            }
            continue;
        }
        // The bindings all go out before the first key, so a client that reads the mapping at that
        // key finds the whole stretch in place.
        for (auto* spare : binding) bind(*spare, spare->keysym);
        for (std::size_t i = next; i < end; ++i) {
            if (const auto place = findOnKeys(keysyms[i])) {
                tap(*place, shift->keycode);
            } else {
                Spare* spare = spareFor(keysyms[i]);
                spare->pressed = true;
                tap(KeyPlace{spare->keycode, false}, shift->keycode);
            }
        }
        xcb_flush(connection_.get());
        next = end;
    }
    // The round trip brings in the mapping notices caused by the bindings, so that the draining
    // after it removes them.
    sync();
    drainEvents();
    lastKey_ = UptimeClock::now();
    return true;
}

std::optional<std::uint32_t> XTestInjector::pingTarget() {
    xcb_connection_t* c = connection_.get();
    XcbReplyHandle<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // These values name no client window that could be asked.
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == root_)
        return std::nullopt;
    // The focus may sit in a child of the window that takes the protocols.
    xcb_window_t window = focus->focus;
    // Climbs through the parents until a window lists the ping among its protocols. The limit
    // bounds the cost, as each step takes up to two round trips.
    for (int depth = 0; depth < 32 && window != root_ && window != XCB_WINDOW_NONE; ++depth) {
        XcbReplyHandle<xcb_get_property_reply_t> protocols(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, protocolsAtom_, XCB_ATOM_ATOM, 0, 64), nullptr));
        // A window without the property answers with format 0 and is passed over.
        if (protocols && protocols->format == 32) {
            const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(protocols.get()));
            // The length is in bytes and an atom takes four, so 12 bytes hold 3 atoms.
            const int count = xcb_get_property_value_length(protocols.get()) / 4;
            if (std::find(atoms, atoms + count, pingAtom_) != atoms + count) return window;
        }
        XcbReplyHandle<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) return std::nullopt;
        window = tree->parent;
    }
    return std::nullopt;
}

bool XTestInjector::confirmRead(std::optional<std::uint32_t> target) {
    if (!target) return false;
    xcb_connection_t* c = connection_.get();
    // The answer goes to the root window, to those that watch its children.
    const std::uint32_t watch = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Selected before the ping is sent, so that a quick answer is not missed.
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &watch);
    // A new number for each ping, so that a late answer to an earlier one is not taken for this
    // one.
    const std::uint32_t serial = ++pingSerial_;
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = *target;
    ping.type = protocolsAtom_;
    ping.data.data32[0] = pingAtom_;
    ping.data.data32[1] = serial;
    ping.data.data32[2] = *target;
    // With an empty event mask the event goes to the client that created the window.
    xcb_send_event(c, 0, *target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
    xcb_flush(c);

    bool answered = false;
    const auto until = UptimeClock::now() + pingLimit;
    while (!answered && !xcb_connection_has_error(c)) {
        // The queue is emptied before the wait below, because events that xcb has already read no
        // longer make the descriptor readable.
        while (const XcbEventHandle event = XcbEventHandle(xcb_poll_for_event(c))) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
                if (message->type == protocolsAtom_ && message->data.data32[0] == pingAtom_ &&
                    message->data.data32[1] == serial)
                    answered = true;
            }
        }
        if (answered) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - UptimeClock::now());
        if (left.count() <= 0 || abandoned_) break;
        // Waits in slices of at most 50 ms, so that abandon() is noticed soon; with 20 ms left it
        // waits only those.
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
    }
    // The selection is taken back and confirmed by a round trip before draining, so that no later
    // event of the root's children collects in the queue.
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &none);
    sync();
    drainEvents();
    // One answer covers all spares. Without one the marks stay, and the pressed spares remain
    // barred from a new binding.
    if (answered) {
        for (auto& spare : spares_) spare.pressed = false;
    }
    return answered;
}

bool XTestInjector::restoreKeyboardMapping(bool force) {
    if (!bound()) return true;
    // Nothing can be sent on a missing or broken connection, so the records are cleared and the
    // call counts as done.
    if (!connection_ || xcb_connection_has_error(connection_.get())) {
        for (auto& spare : spares_) spare = Spare{spare.keycode, 0, false};
        return true;
    }
    const bool pressed = std::any_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.pressed; });
    // A window that can be pinged decides by its answer, which may block for up to pingLimit.
    // Without such a window the time since the last key decides: after 150 ms the caller has to
    // come back, after 250 ms the spares are put back.
    if (pressed && !force) {
        // Put back only what the focused client has read.
        if (const auto target = pingTarget()) {
            if (!confirmRead(target)) return false;
        } else if (UptimeClock::now() - lastKey_ < quietBeforeRestore) {
            return false;
        }
    }
    // Zeros on every level make the keycode look as it did when connected() chose it as a spare.
    const std::vector<xcb_keysym_t> none(keysymsPerKeycode_, 0);
    for (auto& spare : spares_) {
        if (spare.keysym == 0) continue;
        xcb_change_keyboard_mapping(connection_.get(), 1, spare.keycode, keysymsPerKeycode_, none.data());
        spare = Spare{spare.keycode, 0, false};
    }
    // Waits until the server has carried out the changes; when the destructor calls, the
    // connection closes next.
    sync();
    drainEvents();
    return true;
}

}  // namespace orvia
