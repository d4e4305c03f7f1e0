#include "platform/x11/x11_focus_observer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvia {

namespace {

std::uint32_t internAtom(xcb_connection_t* connection, const char* name) {
    XcbReplyHandle<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

}  // namespace

std::unique_ptr<X11FocusObserver> X11FocusObserver::create(Executor& main, std::optional<std::string> display) {
    std::unique_ptr<X11FocusObserver> observer(new X11FocusObserver(main));
    observer->desktop_ = std::make_unique<X11Desktop>(display);
    if (observer->connect(display)) observer->thread_ = std::thread([raw = observer.get()] { raw->watch(); });
    return observer;
}

X11FocusObserver::X11FocusObserver(Executor& main) : main_(main) {}

X11FocusObserver::~X11FocusObserver() {
    if (thread_.joinable()) {
        const char stop = 1;
        (void)::write(stopWrite_.get(), &stop, 1);
        thread_.join();
    }
}

bool X11FocusObserver::connect(const std::optional<std::string>& display) {
    int screenNumber = 0;
    XcbConnectionHandle connection(xcb_connect(display ? display->c_str() : nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get())) return false;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return false;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
    stopRead_ = UniqueFd(pipe[0]);
    stopWrite_ = UniqueFd(pipe[1]);
    root_ = screens.data->root;
    activeWindowAtom_ = internAtom(connection.get(), "_NET_ACTIVE_WINDOW");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection.get(), root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection.get());
    connection_ = std::move(connection);
    return true;
}

void X11FocusObserver::setOnApplicationActivated(std::function<void()> callback) {
    std::lock_guard lock(callbackLock_);
    callback_ = std::move(callback);
}

// On the observer's thread.
void X11FocusObserver::watch() {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_.get()), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    for (;;) {
        bool activated = false;
        while (const XcbEventHandle event = XcbEventHandle(xcb_poll_for_event(connection_.get()))) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                if (notify->window == root_ && notify->atom == activeWindowAtom_) activated = true;
            }
        }
        if (activated) {
            std::function<void()> callback;
            {
                std::lock_guard lock(callbackLock_);
                callback = callback_;
            }
            if (callback) main_.post(std::move(callback));
        }
        if (xcb_connection_has_error(connection_.get())) return;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
    }
}

std::optional<std::int32_t> X11FocusObserver::frontmostProcessID() const {
    if (!connection_) return std::nullopt;
    try {
        return desktop_->activeProcessID();
    } catch (const std::exception&) {
        return std::nullopt;   // the display went away
    }
}

}  // namespace orvia
