#include "platform/x11/x11_window_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/x11/x11_connection.hpp"

namespace orvia {

const X11Window* X11WindowSnapshot::find(std::uint32_t id) const {
    if (active && active->id == id) return &*active;
    for (const auto& window : windows)
        if (window.id == id) return &window;
    return nullptr;
}

std::optional<std::int32_t> X11WindowSnapshot::frontmostProcessID() const {
    if (!active) return std::nullopt;
    return active->processID;
}

std::unique_ptr<X11WindowWatcher> X11WindowWatcher::start(std::optional<std::string> display,
                                                          std::function<void()> onActiveChanged) {
    std::unique_ptr<X11WindowWatcher> watcher(new X11WindowWatcher(display, std::move(onActiveChanged)));
    if (watcher->connect(display)) {
        // The events are selected before the first read, so that no change
        // after it goes unseen.
        watcher->publish(watcher->read());
        watcher->thread_ = std::thread([raw = watcher.get()] { raw->watch(); });
    }
    return watcher;
}

X11WindowWatcher::X11WindowWatcher(std::optional<std::string> display, std::function<void()> onActiveChanged)
    : desktop_(std::move(display)),
      onActiveChanged_(std::move(onActiveChanged)),
      snapshot_(std::make_shared<const X11WindowSnapshot>()) {}

X11WindowWatcher::~X11WindowWatcher() {
    if (thread_.joinable()) {
        const char stop = 1;
        (void)::write(stopWrite_.get(), &stop, 1);
        thread_.join();
    }
}

bool X11WindowWatcher::connect(const std::optional<std::string>& display) {
    auto opened = openXcbDisplay(display);
    if (!opened) return false;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
    stopRead_ = UniqueFd(pipe[0]);
    stopWrite_ = UniqueFd(pipe[1]);
    connection_ = std::move(opened->connection);
    xcb_connection_t* c = connection_.get();
    root_ = opened->screen->root;
    activeWindowAtom_ = internAtom(c, "_NET_ACTIVE_WINDOW");
    const std::uint32_t mask =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
    // The children that exist now; later ones are selected as they come.
    XcbReplyHandle<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) watchTopLevel(children[i]);
    }
    // A round trip, so that every selection is in place before the first read.
    XcbReplyHandle<xcb_get_input_focus_reply_t> roundTrip(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return !xcb_connection_has_error(c);
}

// The focus moving among the root's children, and changes of their own
// children: a window manager's frame holds the application's window, which
// it may resize after the frame, so that the frame's change alone would
// leave the snapshot with the window's old size. A window gone meanwhile
// answers with an error event, which is ignored.
void X11WindowWatcher::watchTopLevel(std::uint32_t window) {
    const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_.get(), window, XCB_CW_EVENT_MASK, &mask);
}

// On the watcher's thread (and in start(), before it runs).
std::shared_ptr<const X11WindowSnapshot> X11WindowWatcher::read() {
    auto next = std::make_shared<X11WindowSnapshot>();
    try {
        next->windows = desktop_.windows();
        next->readable = true;
        if (const auto active = desktop_.activeWindow()) next->active = desktop_.window(*active);
    } catch (const std::exception&) {
        return std::make_shared<const X11WindowSnapshot>();  // the display went away
    }
    return next;
}

void X11WindowWatcher::publish(std::shared_ptr<const X11WindowSnapshot> next) {
    std::lock_guard held(lock_);
    snapshot_ = std::move(next);
}

std::shared_ptr<const X11WindowSnapshot> X11WindowWatcher::snapshot() const {
    std::lock_guard held(lock_);
    return snapshot_;
}

// On the watcher's thread.
void X11WindowWatcher::watch() {
    xcb_connection_t* c = connection_.get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    for (;;) {
        bool changed = false;
        bool activeChanged = false;
        while (const XcbEventHandle event = XcbEventHandle(xcb_poll_for_event(c))) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == 0) continue;  // an error: a window that went away
            changed = true;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event.get());
                if (created->parent == root_) watchTopLevel(created->window);
            } else if (type == XCB_REPARENT_NOTIFY) {
                const auto* moved = reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get());
                if (moved->parent == root_) watchTopLevel(moved->window);
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                if (notify->window == root_ && notify->atom == activeWindowAtom_) activeChanged = true;
            }
        }
        if (xcb_connection_has_error(c)) {
            publish(std::make_shared<const X11WindowSnapshot>());
            return;
        }
        if (changed) {
            xcb_flush(c);
            publish(read());
            if (activeChanged && onActiveChanged_) onActiveChanged_();
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            publish(std::make_shared<const X11WindowSnapshot>());  // no longer kept up to date
            return;
        }
        if (fds[1].revents) return;
    }
}

}  // namespace orvia
