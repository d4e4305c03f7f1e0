#include "platform/x11/x11_focus_observer.hpp"

namespace orvia {

std::unique_ptr<X11FocusObserver> X11FocusObserver::create(Executor& main, std::optional<std::string> display) {
    std::unique_ptr<X11FocusObserver> observer(new X11FocusObserver(main));
    observer->watcher_ = X11WindowWatcher::start(std::move(display), [raw = observer.get()] { raw->activated(); });
    return observer;
}

X11FocusObserver::X11FocusObserver(Executor& main) : main_(main) {}

// The watcher goes first: its thread calls activated().
X11FocusObserver::~X11FocusObserver() { watcher_.reset(); }

void X11FocusObserver::setOnApplicationActivated(std::function<void()> callback) {
    std::lock_guard lock(callbackLock_);
    callback_ = std::move(callback);
}

// On the watcher's thread, after the snapshot that saw the change.
void X11FocusObserver::activated() {
    std::function<void()> callback;
    {
        std::lock_guard lock(callbackLock_);
        callback = callback_;
    }
    if (callback) main_.post(std::move(callback));
}

std::optional<std::int32_t> X11FocusObserver::frontmostProcessID() const {
    return watcher_->snapshot()->frontmostProcessID();
}

}  // namespace orvia
