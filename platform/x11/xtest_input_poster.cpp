#include "platform/x11/xtest_input_poster.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cmath>
#include <set>
#include <string>
#include <thread>

#include "core/orvia_error.hpp"
#include "platform/x11/mac_key_table.hpp"
#include "platform/x11/text_keysyms.hpp"

namespace orvia {

namespace {

constexpr std::uint8_t leftButton = 1;
constexpr std::uint8_t rightButton = 3;
constexpr std::uint8_t wheelUp = 4;
constexpr std::uint8_t wheelDown = 5;
constexpr std::uint8_t wheelLeft = 6;
constexpr std::uint8_t wheelRight = 7;
// Between two bindings of the same spare keycodes within one text, for
// clients to read the first binding before it changes.
constexpr auto rebindPause = std::chrono::milliseconds(50);

[[noreturn]] void keyboardFailure() { throw OrviaError::invalid(std::string(InputEventPoster::keyboardEventText)); }

std::int16_t pixel(double value) {
    const double floored = std::floor(value);
    if (!(floored > -32768)) return -32768;
    if (floored > 32767) return 32767;
    return static_cast<std::int16_t>(floored);
}

}  // namespace

std::shared_ptr<XTestInputPoster> XTestInputPoster::create(Executor& main, std::optional<std::string> display) {
    return std::shared_ptr<XTestInputPoster>(new XTestInputPoster(main, std::move(display)));
}

XTestInputPoster::XTestInputPoster(Executor& main, std::optional<std::string> display)
    : main_(main), displayName_(std::move(display)) {}

XTestInputPoster::~XTestInputPoster() { restoreKeyboardMapping(); }

bool XTestInputPoster::connected() {
    if (connection_ && !xcb_connection_has_error(connection_.get())) return true;
    if (connection_) log_.error("The X display connection broke; connecting again.");
    connection_.reset();
    bound_.clear();
    int screenNumber = 0;
    XcbConnectionHandle connection(xcb_connect(displayName_ ? displayName_->c_str() : nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get())) return false;
    const auto* extension = xcb_get_extension_data(connection.get(), &xcb_test_id);
    if (!extension || !extension->present) {
        log_.error("The X display has no XTEST extension; remote input cannot be posted.");
        return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return false;
    root_ = screens.data->root;
    connection_ = std::move(connection);
    readMapping();
    if (spares_.empty()) {
        // The spares are chosen once: later, bound ones no longer look free.
        for (int keycode = minKeycode_; keycode < minKeycode_ + static_cast<int>(keysyms_.size() / std::max<int>(keysymsPerKeycode_, 1)); ++keycode) {
            bool empty = true;
            for (int level = 0; level < keysymsPerKeycode_; ++level) {
                if (keysyms_[static_cast<std::size_t>((keycode - minKeycode_) * keysymsPerKeycode_ + level)] != 0)
                    empty = false;
            }
            if (empty) spares_.push_back(static_cast<std::uint8_t>(keycode));
        }
    }
    return true;
}

void XTestInputPoster::readMapping() {
    const xcb_setup_t* setup = xcb_get_setup(connection_.get());
    minKeycode_ = setup->min_keycode;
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

std::optional<XTestInputPoster::KeyPlace> XTestInputPoster::find(std::uint32_t keysym) const {
    if (keysymsPerKeycode_ == 0) return std::nullopt;
    // The first group's two levels: plain and with Shift.
    const std::size_t keycodes = keysyms_.size() / keysymsPerKeycode_;
    for (int level = 0; level < std::min<int>(2, keysymsPerKeycode_); ++level) {
        for (std::size_t i = 0; i < keycodes; ++i) {
            if (keysyms_[i * keysymsPerKeycode_ + static_cast<std::size_t>(level)] == keysym)
                return KeyPlace{static_cast<std::uint8_t>(minKeycode_ + i), level == 1};
        }
    }
    return std::nullopt;
}

void XTestInputPoster::fakeKey(std::uint8_t keycode, bool down) {
    xcb_test_fake_input(connection_.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

void XTestInputPoster::fakeButton(std::uint8_t button, bool down) {
    xcb_test_fake_input(connection_.get(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

void XTestInputPoster::fakeMotion(double x, double y) {
    xcb_test_fake_input(connection_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, pixel(x), pixel(y), 0);
}

void XTestInputPoster::sync() {
    // A round trip: every request before it has been carried out.
    XcbReplyHandle<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
}

void XTestInputPoster::movePointer(double x, double y, bool, std::int64_t) {
    if (!connected()) return;
    fakeMotion(x, y);
    xcb_flush(connection_.get());
}

void XTestInputPoster::pressButton(MouseButton button, bool down, double x, double y, std::int64_t) {
    if (!connected()) return;
    // X presses where the pointer is: it goes there first.
    fakeMotion(x, y);
    fakeButton(button == MouseButton::left ? leftButton : rightButton, down);
    xcb_flush(connection_.get());
}

void XTestInputPoster::scroll(std::int32_t dx, std::int32_t dy, std::optional<InputCommand::ScrollPhase> phase) {
    using Phase = InputCommand::ScrollPhase;
    if (phase == Phase::began) wheel_.reset();
    const auto steps = wheel_.add(dx, dy);
    if (phase == Phase::ended || phase == Phase::cancelled) wheel_.reset();
    if ((steps.up == 0 && steps.left == 0) || !connected()) return;
    auto turn = [&](std::int32_t count, std::uint8_t positive, std::uint8_t negative) {
        const std::uint8_t button = count > 0 ? positive : negative;
        for (std::int32_t i = 0; i < std::abs(count); ++i) {
            fakeButton(button, true);
            fakeButton(button, false);
        }
    };
    turn(steps.up, wheelUp, wheelDown);
    turn(steps.left, wheelLeft, wheelRight);
    xcb_flush(connection_.get());
}

bool XTestInputPoster::canPressKey(std::uint16_t key) const { return x11::keysymForMacKey(key).has_value(); }

void XTestInputPoster::tapKey(KeyPlace place, std::uint8_t shift) {
    if (place.shifted) fakeKey(shift, true);
    fakeKey(place.keycode, true);
    fakeKey(place.keycode, false);
    if (place.shifted) fakeKey(shift, false);
}

void XTestInputPoster::bind(std::uint8_t keycode, std::uint32_t keysym) {
    std::vector<xcb_keysym_t> symbols(keysymsPerKeycode_, keysym);
    xcb_change_keyboard_mapping(connection_.get(), 1, keycode, keysymsPerKeycode_, symbols.data());
    const std::size_t first = static_cast<std::size_t>(keycode - minKeycode_) * keysymsPerKeycode_;
    for (std::size_t level = 0; level < keysymsPerKeycode_; ++level) keysyms_[first + level] = keysym;
    if (std::find(bound_.begin(), bound_.end(), keycode) == bound_.end()) bound_.push_back(keycode);
}

void XTestInputPoster::pressKey(std::uint16_t key, std::uint64_t flags) {
    const auto keysym = x11::keysymForMacKey(key);
    if (!keysym || !connected()) keyboardFailure();
    readMapping();
    const auto modifiers = x11::modifierKeysyms(flags);
    std::vector<std::uint8_t> held;
    for (int i = 0; i < modifiers.count; ++i) {
        const auto place = find(modifiers.keysyms[i]);
        if (!place || place->shifted) keyboardFailure();
        held.push_back(place->keycode);
    }
    auto place = find(*keysym);
    if (!place) {
        if (spares_.empty()) keyboardFailure();
        bind(spares_.front(), *keysym);
        place = KeyPlace{spares_.front(), false};
    }
    if (restoreTimer_) main_.cancel(*restoreTimer_);
    restoreTimer_.reset();

    for (auto keycode : held) fakeKey(keycode, true);
    // A key found only on the Shift level is pressed as it stands: the
    // command's own flags say whether Shift is down.
    fakeKey(place->keycode, true);
    fakeKey(place->keycode, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) fakeKey(*it, false);
    sync();
    if (!bound_.empty()) scheduleRestore();
}

void XTestInputPoster::typeText(const std::string& text) {
    const auto keysyms = x11::keysymsForText(text);
    if (keysyms.empty()) return;
    if (!connected()) keyboardFailure();
    if (restoreTimer_) main_.cancel(*restoreTimer_);
    restoreTimer_.reset();
    readMapping();
    const auto shift = find(XK_Shift_L);
    if (!shift) keyboardFailure();

    // Plan as if the spares were free: a character still bound from an
    // earlier typing is bound again in its round.
    for (auto keycode : bound_) {
        const std::size_t first = static_cast<std::size_t>(keycode - minKeycode_) * keysymsPerKeycode_;
        for (std::size_t level = 0; level < keysymsPerKeycode_; ++level) keysyms_[first + level] = 0;
    }
    // Characters on no key: each needs a spare, and all spares of one round
    // are bound before its characters are typed. Free spares go first, so
    // that a binding still being read by a client is changed last.
    std::set<std::uint32_t> missing;
    for (auto keysym : keysyms) {
        if (!find(keysym)) missing.insert(keysym);
    }
    if (!missing.empty() && spares_.empty()) keyboardFailure();
    std::vector<std::uint8_t> candidates;
    for (auto keycode : spares_) {
        if (std::find(bound_.begin(), bound_.end(), keycode) == bound_.end()) candidates.push_back(keycode);
    }
    for (auto keycode : spares_) {
        if (std::find(bound_.begin(), bound_.end(), keycode) != bound_.end()) candidates.push_back(keycode);
    }

    std::size_t next = 0;
    while (next < keysyms.size()) {
        // One round: as many characters as fit the spares.
        std::map<std::uint32_t, std::uint8_t> round;
        std::size_t end = next;
        for (; end < keysyms.size(); ++end) {
            const auto keysym = keysyms[end];
            if (!missing.contains(keysym) || round.contains(keysym)) continue;
            if (round.size() == candidates.size()) break;
            round.emplace(keysym, candidates[round.size()]);
        }
        const bool rebinding = std::any_of(round.begin(), round.end(), [&](const auto& entry) {
            return std::find(bound_.begin(), bound_.end(), entry.second) != bound_.end();
        });
        if (rebinding) {
            sync();
            std::this_thread::sleep_for(rebindPause);
        }
        for (const auto& [keysym, keycode] : round) bind(keycode, keysym);
        for (std::size_t i = next; i < end; ++i) {
            const auto keysym = keysyms[i];
            if (auto spare = round.find(keysym); spare != round.end()) {
                tapKey(KeyPlace{spare->second, false}, shift->keycode);
            } else {
                tapKey(*find(keysym), shift->keycode);
            }
        }
        next = end;
    }
    sync();
    if (!bound_.empty()) scheduleRestore();
}

void XTestInputPoster::scheduleRestore() {
    restoreTimer_ = main_.postAfter(restoreDelaySeconds, ClockKind::uptime,
                                    [weak = weak_from_this()] {
                                        if (auto self = weak.lock()) {
                                            self->restoreTimer_.reset();
                                            self->restoreKeyboardMapping();
                                        }
                                    });
}

void XTestInputPoster::restoreKeyboardMapping() {
    if (restoreTimer_) main_.cancel(*restoreTimer_);
    restoreTimer_.reset();
    if (bound_.empty() || !connection_ || xcb_connection_has_error(connection_.get())) {
        bound_.clear();
        return;
    }
    const std::vector<xcb_keysym_t> none(keysymsPerKeycode_, 0);
    for (auto keycode : bound_) {
        xcb_change_keyboard_mapping(connection_.get(), 1, keycode, keysymsPerKeycode_, none.data());
    }
    bound_.clear();
    sync();
}

}  // namespace orvia
