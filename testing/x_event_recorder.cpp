/*
 * Opens a window on an X display and records the input it receives, so that tests can check which
 * keys, buttons and motion really arrived. The constructor does its X work on the caller's thread
 * and starts run() last; from then on the connection belongs to that thread until the destructor
 * has joined it. run() turns X events into records and appends them to events_ under mutex_, then
 * signals changed_. events() and waitFor() read the same list under the same lock, and typed()
 * turns its key presses into text through textOfKeysym().
 */
#include "testing/x_event_recorder.hpp"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/clock.hpp"

namespace orvia::testing {

std::string textOfKeysym(std::uint32_t keysym) {
    std::uint32_t c = 0;
    if (keysym == XK_Return) return "\n";
    if (keysym == XK_Tab) return "\t";
    if (keysym == XK_BackSpace) return "\b";
    // Latin-1 keysyms equal their code points: 0x41 is "A". The control codes 0x7f to 0x9f between
    // the two ranges give no text.
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
        c = keysym;
    } else if (keysym >= 0x01000100 && keysym <= 0x0110ffff) {
        // Unicode keysyms are the code point plus 0x01000000: 0x010020ac becomes 0x20ac, the euro
        // sign.
        c = keysym - 0x01000000;
    } else {
        return "";
    }
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes: 0xe9 becomes 0xc3 0xa9.
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        // Three bytes: 0x20ac becomes 0xe2 0x82 0xac.
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        // Four bytes: 0x1f600 becomes 0xf0 0x9f 0x98 0x80.
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

XEventRecorder::XEventRecorder(const std::string& display, int x, int y, int width, int height, Behaviour behaviour)
    : behaviour_(behaviour) {
    // The core keyboard protocol: after a MappingNotify the next lookup reads
    // the server's mapping as it stands, so the recorder sees each key as the
    // server had it when the key was pressed (while the poster keeps its
    // spare keycodes bound).
    XkbIgnoreExtension(True);
    display_ = XOpenDisplay(display.c_str());
    if (!display_) throw std::runtime_error("The recorder cannot open " + display);
    const Window root = DefaultRootWindow(display_);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving or framing the window, so it stays at the x and y that
    // the test asked for.
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            StructureNotifyMask;
    window_ = static_cast<std::uint32_t>(XCreateWindow(display_, root, x, y, static_cast<unsigned>(width),
                                                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                                       CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes));
    // Xlib reads format 32 property data as an array of long, even where long has 64 bits, so the
    // id must not be passed as a pid_t.
    const long pid = ::getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // The flag decides only whether the window announces the protocol; run() replies to a ping
    // either way.
    if (behaviour_.answersPings) {
        Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
        XSetWMProtocols(display_, window_, &ping, 1);
    }
    XMapRaised(display_, window_);
    // Wait until it is mapped before it takes the focus.
    for (XEvent event; XWindowEvent(display_, window_, StructureNotifyMask, &event), event.type != MapNotify;) {
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // Makes the server handle the focus change before the constructor returns, so that keys sent
    // afterwards find the window focused.
    XSync(display_, False);

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stopRead_ = UniqueFd(pipe[0]);
    stopWrite_ = UniqueFd(pipe[1]);
    // Started last, because run() uses the connection and the read end of the pipe from its first
    // line.
    thread_ = std::thread([this] { run(); });
}

// The byte wakes the thread from its poll. The connection may be closed only after the join, since
// the thread uses it until it returns.
XEventRecorder::~XEventRecorder() {
    const char stop = 1;
    (void)::write(stopWrite_.get(), &stop, 1);
    thread_.join();
    XCloseDisplay(display_);
}

void XEventRecorder::run() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    bool pausedForMapping = false;
    for (;;) {
        // Xlib may already have read events from the socket into its own queue, where poll()
        // cannot see them, so the queue is emptied before each sleep. The stop pipe is looked at
        // only after that, so queued input is still recorded.
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            Event recorded{};
            switch (event.type) {
                case MappingNotify:
                    XRefreshKeyboardMapping(&event.xmapping);
                    if (behaviour_.pauseAfterMappingSeconds > 0 && !pausedForMapping) {
                        // Once per burst of changes.
                        pauseThread(behaviour_.pauseAfterMappingSeconds);
                        pausedForMapping = true;
                    }
                    continue;
                case ClientMessage:
                    if (event.xclient.message_type == protocols && static_cast<Atom>(event.xclient.data.l[0]) == ping) {
                        // The reply to a ping is the same message sent to the root window, with
                        // its window field changed to the root.
                        event.xclient.window = DefaultRootWindow(display_);
                        XSendEvent(display_, DefaultRootWindow(display_), False,
                                   SubstructureNotifyMask | SubstructureRedirectMask, &event);
                        XFlush(display_);
                    }
                    continue;
                case KeyPress:
                case KeyRelease: {
                    KeySym keysym = NoSymbol;
                    char buffer[16];
                    // The lookup applies the modifiers in the event, so Shift with the "a" key is
                    // recorded as the keysym of "A". The text in the buffer is not used.
                    XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
                    recorded = {event.type == KeyPress ? Event::Type::keyPress : Event::Type::keyRelease,
                                event.xkey.x_root, event.xkey.y_root, event.xkey.state, event.xkey.keycode,
                                static_cast<std::uint32_t>(keysym)};
                    break;
                }
                case ButtonPress:
                case ButtonRelease:
                    recorded = {event.type == ButtonPress ? Event::Type::buttonPress : Event::Type::buttonRelease,
                                event.xbutton.x_root, event.xbutton.y_root, event.xbutton.state,
                                event.xbutton.button, 0};
                    break;
                case MotionNotify:
                    recorded = {Event::Type::motion, event.xmotion.x_root, event.xmotion.y_root, event.xmotion.state,
                                0, 0};
                    break;
                default:
                    continue;
            }
            // A recorded input event ends the burst, so the next mapping change pauses again.
            // Pings and further mapping changes skip this line and leave the flag as it is.
            pausedForMapping = false;
            std::lock_guard lock(mutex_);
            events_.push_back(recorded);
            changed_.notify_all();
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
    }
}

std::vector<XEventRecorder::Event> XEventRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Checks the condition at once and again after each recorded event; on timeout it returns what the
// condition gives then. The condition runs with mutex_ held, so it must use the list it is given:
// calling events() or the typed() without arguments from it would lock the mutex twice.
bool XEventRecorder::waitFor(const std::function<bool(const std::vector<Event>&)>& condition, double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return condition(events_); });
}

std::string XEventRecorder::typed() const { return typed(events()); }

// Releases add nothing, and BackSpace is appended as a character instead of erasing one: a, b,
// BackSpace gives the three characters "ab\b".
std::string XEventRecorder::typed(const std::vector<Event>& events) {
    std::string text;
    for (const auto& event : events) {
        if (event.type == Event::Type::keyPress) text += textOfKeysym(event.keysym);
    }
    return text;
}

}  // namespace orvia::testing
