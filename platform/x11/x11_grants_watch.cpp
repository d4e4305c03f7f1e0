#include "platform/x11/x11_grants_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/x11/x11_connection.hpp"

namespace orvia {

namespace {

// How long the thread waits between attempts to reach a display that does
// not answer, in milliseconds.
constexpr int reconnectMilliseconds = 1000;

constexpr std::uint32_t fileEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                       IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

X11GrantsWatch::X11GrantsWatch(std::filesystem::path grantsFile, std::optional<std::string> display)
    : file_(std::move(grantsFile)), display_(displayNamed(display)) {}

void X11GrantsWatch::stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

void X11GrantsWatch::start(std::function<void()> maybeChanged) {
    maybeChanged_ = std::move(maybeChanged);
    stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    inotify_ = UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!stop_.valid()) return;  // nothing could end the thread: no watch at all
    // Armed before this returns: a change made after it is told.
    fileWatched_ = inotify_.valid() && armFileWatches();
    if (display_) displayWatched_ = connectDisplay();
    thread_ = std::thread([this] { run(); });
}

bool X11GrantsWatch::armFileWatches() {
    std::vector<int> armed;
    folderWatch_ = -1;
    // The file itself (a link is followed), when it exists.
    if (const int watch = ::inotify_add_watch(inotify_.get(), file_.c_str(), fileEvents); watch >= 0) {
        armed.push_back(watch);
    }
    // Its folder; while that is missing, the nearest folder above it, for
    // the folder's making.
    bool found = false;
    for (auto folder = file_.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const int watch = ::inotify_add_watch(inotify_.get(), folder.c_str(), folderEvents);
        if (watch >= 0) {
            armed.push_back(watch);
            if (folder == file_.parent_path()) folderWatch_ = watch;
            found = true;
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) break;
        if (folder == folder.parent_path()) break;
    }
    // Watches of inodes no longer on the way go; one watched again keeps its
    // number, so it is not removed.
    for (const int old : watches_) {
        if (std::find(armed.begin(), armed.end(), old) == armed.end()) ::inotify_rm_watch(inotify_.get(), old);
    }
    watches_ = std::move(armed);
    return found;
}

bool X11GrantsWatch::readFileEvents() {
    alignas(inotify_event) char buffer[4096];
    const std::string name = file_.filename().string();
    bool concerned = false;
    for (;;) {
        const auto count = ::read(inotify_.get(), buffer, sizeof buffer);
        if (count <= 0) break;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(count);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            // What removing a watch reports, ours included.
            if (event->mask & IN_IGNORED) continue;
            if (event->mask & IN_Q_OVERFLOW) {
                concerned = true;
            } else if (event->wd == folderWatch_) {
                // Other files of the folder change too (the host's settings).
                concerned = concerned || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) ||
                            (event->len > 0 && name == event->name);
            } else {
                // The file itself, or a folder above the missing one.
                concerned = true;
            }
        }
    }
    return concerned;
}

bool X11GrantsWatch::connectDisplay() {
    auto opened = openXcbDisplay(display_);
    if (!opened || !connectionUsable(opened->connection)) return false;
    connection_ = std::move(opened->connection);
    return true;
}

bool X11GrantsWatch::drainDisplay() {
    // Nothing is asked of the display; what comes is an event every client
    // gets (a keyboard mapping change), or the end of the connection.
    while (XcbEventHandle event{xcb_poll_for_event(connection_.get())}) {
    }
    return connectionUsable(connection_);
}

void X11GrantsWatch::run() {
    for (;;) {
        pollfd watched[3] = {{stop_.get(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (fileWatched_) watched[1].fd = inotify_.get();
        if (connection_) watched[2].fd = xcb_get_file_descriptor(connection_.get());
        const int timeout = display_ && !connection_ ? reconnectMilliseconds : -1;
        if (::poll(watched, 3, timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[0].revents) return;
        bool changed = false;
        if (watched[1].revents && readFileEvents()) {
            // A folder made or replaced, or the file replaced: watch the new ones.
            fileWatched_ = armFileWatches();
            changed = true;
        }
        if (connection_ && watched[2].revents && !drainDisplay()) {
            connection_.reset();
            displayWatched_ = false;
            changed = true;
        } else if (display_ && !connection_ && connectDisplay()) {
            displayWatched_ = true;
            changed = true;
        }
        if (changed && maybeChanged_) maybeChanged_();
    }
}

}  // namespace orvia
