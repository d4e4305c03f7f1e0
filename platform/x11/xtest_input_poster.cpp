/*
 * Turns remote pointer, button, wheel, key and text input into closures that one input thread runs
 * against the XTestInjector. The public functions translate their arguments before queueing, so an
 * unmapped key or an empty text is dropped early, and the closures carry copies of the translated
 * input. The thread runs each closure without holding the queue lock, so callers can go on
 * queueing while a long text is typed. Keys and texts also restart a timer whose expiry queues the
 * return of the spare keycodes.
 */
#include "platform/x11/xtest_input_poster.hpp"

#include <utility>

#include "core/orvia_error.hpp"
#include "platform/x11/mac_key_table.hpp"
#include "platform/x11/text_keysyms.hpp"
#include "platform/x11/xtest_injector.hpp"

namespace orvia {

namespace {

constexpr std::uint8_t leftButton = 1;
constexpr std::uint8_t rightButton = 3;
constexpr const char* notTypedText = "A text or key of remote input could not be posted; it was left out.";
constexpr const char* overflowText = "Remote text arrives faster than it can be typed; a text was refused.";

}  // namespace

std::shared_ptr<XTestInputPoster> XTestInputPoster::create(Executor& main, std::optional<std::string> display) {
    return std::shared_ptr<XTestInputPoster>(new XTestInputPoster(main, std::move(display)));
}

XTestInputPoster::XTestInputPoster(Executor& main, std::optional<std::string> display)
    : main_(main), injector_(std::make_unique<XTestInjector>(std::move(display))) {
    thread_ = std::thread([this] { run(); });
}

XTestInputPoster::~XTestInputPoster() {
    if (restoreTimer_) main_.cancel(*restoreTimer_);
    {
        // Set under the lock so that the input thread cannot miss it between testing its wait
        // condition and going to sleep.
        std::lock_guard held(lock_);
        stopping_ = true;
    }
    // Called while the input thread may still be inside a work item, so it must come before the
    // join and work from another thread. Work still queued is dropped, not run.
    injector_->abandon();
    wake_.notify_all();
    thread_.join();
    injector_.reset();   // puts the spares back
}

void XTestInputPoster::enqueue(Work work, std::size_t characters) {
    {
        std::lock_guard held(lock_);
        // Work of zero characters, such as pointer events, is exempt from the limit. With 131,000
        // characters waiting, a text of 72 still fits (131,072) and one of 73 is refused.
        if (characters > 0 && queuedCharacters_ + characters > maximumQueuedCharacters) {
            log_.error(overflowText);
            throw OrviaError::invalid(std::string(keyboardEventText));
        }
        queuedCharacters_ += characters;
        queue_.emplace_back(std::move(work), characters);
    }
    wake_.notify_one();
}

void XTestInputPoster::run() {
    for (;;) {
        std::pair<Work, std::size_t> next;
        {
            std::unique_lock held(lock_);
            wake_.wait(held, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        next.first(*injector_);
        // Characters are uncounted only once typed, so the text in progress still counts towards
        // the limit.
        std::lock_guard held(lock_);
        queuedCharacters_ -= next.second;
    }
}

void XTestInputPoster::report(const char* text) {
    // Compares pointers, not contents, so callers must pass the same constant for a repeat to be
    // recognised.
    if (lastReport_ == text) return;
    lastReport_ = text;
    log_.error(text);
}

void XTestInputPoster::movePointer(double x, double y, bool, std::int64_t) {
    enqueue([x, y](XTestInjector& injector) { injector.movePointer(x, y); });
}

void XTestInputPoster::pressButton(MouseButton button, bool down, double x, double y, std::int64_t) {
    const std::uint8_t number = button == MouseButton::left ? leftButton : rightButton;
    enqueue([number, down, x, y](XTestInjector& injector) { injector.pressButton(number, down, x, y); });
}

void XTestInputPoster::scroll(std::int32_t dx, std::int32_t dy, std::optional<InputCommand::ScrollPhase> phase) {
    using Phase = InputCommand::ScrollPhase;
    if (phase == Phase::began) wheel_.reset();
    const auto steps = wheel_.add(dx, dy);
    // Reset after adding, so the last event's movement still counts; an event without a phase
    // resets nothing.
    if (phase == Phase::ended || phase == Phase::cancelled) wheel_.reset();
    if (steps.up == 0 && steps.left == 0) return;
    enqueue([steps](XTestInjector& injector) { injector.turnWheel(steps.up, steps.left); });
}

bool XTestInputPoster::canPressKey(std::uint16_t key) const { return x11::keysymForMacKey(key).has_value(); }

void XTestInputPoster::pressKey(std::uint16_t key, std::uint64_t flags) {
    const auto keysym = x11::keysymForMacKey(key);
    if (!keysym) return;
    const auto modifiers = x11::modifierKeysyms(flags);
    std::vector<std::uint32_t> held(modifiers.keysyms, modifiers.keysyms + modifiers.count);
    // The raw `this` stays valid because the destructor joins the input thread before any member
    // goes.
    enqueue([this, keysym = *keysym, held = std::move(held)](XTestInjector& injector) {
        if (injector.pressKey(keysym, held)) {
            lastReport_ = nullptr;
        } else {
            report(notTypedText);
        }
    }, 1);
    scheduleRestore();
}

void XTestInputPoster::typeText(const std::string& text) {
    auto keysyms = x11::keysymsForText(text);
    if (keysyms.empty()) return;
    const std::size_t characters = keysyms.size();
    enqueue([this, keysyms = std::move(keysyms)](XTestInjector& injector) {
        if (injector.typeText(keysyms)) {
            lastReport_ = nullptr;
        } else {
            report(notTypedText);
        }
    }, characters);
    scheduleRestore();
}

void XTestInputPoster::scheduleRestore() {
    if (restoreTimer_) main_.cancel(*restoreTimer_);
    restoreTimer_ = main_.postAfter(restoreDelaySeconds, ClockKind::uptime, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // The timer has fired, so its id is forgotten before anything could cancel it.
            self->restoreTimer_.reset();
            self->restoreKeyboardMapping();
        }
    });
}

void XTestInputPoster::restoreKeyboardMapping() {
    if (restoreTimer_) main_.cancel(*restoreTimer_);
    restoreTimer_.reset();
    enqueue([weak = weak_from_this(), &main = main_](XTestInjector& injector) {
        // The poster is locked only on the main executor; if the input thread dropped the last
        // reference, the destructor would join its own thread.
        if (injector.restoreKeyboardMapping(false)) return;
        // The focused client has not read them yet: try again later.
        main.post([weak] {
            if (auto self = weak.lock()) self->scheduleRestore();
        });
    });
}

}  // namespace orvia
