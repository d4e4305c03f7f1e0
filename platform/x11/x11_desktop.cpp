/*
 * Answers questions about an X display over one shared xcb connection (its windows, active window
 * and monitors) and can bring a window to the front. Public calls that talk to the server take
 * lock_ and then call connection(), which opens or replaces the connection and sets root_. The
 * private helpers use connection_ directly, so they must run after both steps. A window list flows
 * from stackingOrder() through request(), which sends the questions, to describe(), which collects
 * the replies. Whether a window manager runs decides how stacking, the active window and
 * activation are handled: through root window properties and messages, or through plain X
 * requests.
 */
#include "platform/x11/x11_desktop.hpp"

#include <xcb/randr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvia {
namespace {

// The one message for each exception thrown here, whether no display is named, connecting fails,
// the connection breaks or the root cannot be read.
constexpr const char* unreachableText = "The X display is not reachable.";

template <class Reply>
using Reply_ = XcbReplyHandle<Reply>;

// Layers of windows that are not ordinary application windows: anything but
// 0 keeps them out of the catalog and of the covering-window test.
constexpr std::int64_t desktopLayer = -1;
constexpr std::int64_t aboveLayer = 3;
constexpr std::int64_t dockLayer = 20;
constexpr std::int64_t notificationLayer = 23;
constexpr std::int64_t menuLayer = 101;
constexpr std::int64_t overrideRedirectLayer = 1000;

// A property request, none for an atom the server does not know.
std::optional<xcb_get_property_cookie_t> propertyCookie(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                                        std::uint32_t longs = 1024) {
    if (name == XCB_ATOM_NONE) return std::nullopt;
    // The 0 after the connection keeps the property in place after the read. The length counts
    // 4-byte units, so the default of 1024 reads at most 4096 bytes and a longer value is cut
    // there.
    return xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
}

// Waits for the reply to a cookie. Null stands both for a request that was not sent and for one
// the server refused, so callers have one case to test. A cookie's reply can be taken only once.
Reply_<xcb_get_property_reply_t> propertyReply(xcb_connection_t* c,
                                               const std::optional<xcb_get_property_cookie_t>& cookie) {
    if (!cookie) return nullptr;
    return Reply_<xcb_get_property_reply_t>(xcb_get_property_reply(c, *cookie, nullptr));
}

// Sends and waits in one step, which costs a full round trip for each call. Where many properties
// are needed, request() and describe() split the two halves instead.
Reply_<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                          std::uint32_t longs = 1024) {
    return propertyReply(c, propertyCookie(c, window, name, longs));
}

// Only 8-bit properties count as text. A missing or empty property gives none rather than an empty
// string, which lets describe() fall back from one title property to the next. Trailing NULs are
// dropped because some clients store the terminator with the text.
std::optional<std::string> textOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8) return std::nullopt;
    const int length = xcb_get_property_value_length(reply);
    if (length <= 0) return std::nullopt;
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// The length is in bytes, so 12 bytes make 3 values. A missing property, a null reply or another
// format gives an empty list, so callers must check before reading element 0.
std::vector<std::uint32_t> cardinalsOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return {values, values + xcb_get_property_value_length(reply) / 4};
}

}  // namespace

// Opens nothing yet. An empty DISPLAY counts as unset, which leaves display_ absent and makes
// connection() throw.
X11Desktop::X11Desktop(std::optional<std::string> display) : display_(std::move(display)) {
    if (!display_) {
        if (const char* name = std::getenv("DISPLAY"); name && *name) display_ = name;
    }
}

// Returns the live connection, first dropping one that broke, and throws when none can be made.
// The pointer holds only until the connection is next replaced, so after releasing lock_ a caller
// must ask again instead of keeping it.
xcb_connection_t* X11Desktop::connection() {
    if (connection_ && xcb_connection_has_error(connection_.get())) disconnect();
    if (connection_) return connection_.get();
    if (!display_) throw std::runtime_error(unreachableText);
    int screenNumber = 0;
    XcbConnectionHandle made(xcb_connect(display_->c_str(), &screenNumber));
    // xcb_connect returns an object even when it fails, so the error state must be asked for.
    // Until all checks pass the connection stays in the local handle, and a failed attempt leaves
    // connection_ empty.
    if (xcb_connection_has_error(made.get())) throw std::runtime_error(unreachableText);
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(made.get()));
    // Steps to the screen the display name selects: ":0.1" gives screenNumber 1 and so one step.
    // Running out of screens ends the loop early and is treated as unreachable.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) throw std::runtime_error(unreachableText);
    root_ = screens.data->root;
    connection_ = std::move(made);
    return connection_.get();
}

void X11Desktop::disconnect() {
    connection_.reset();
    // Atom numbers belong to one run of the server. A new connection may reach a restarted one
    // that numbers them differently, so the cache goes with the connection.
    atoms_.clear();
}

// Looks the name up in the cache and asks the server only the first time, which blocks for a round
// trip. A failed lookup is cached as XCB_ATOM_NONE, and propertyCookie() then sends nothing for
// it.
xcb_atom_t X11Desktop::atom(const char* name) {
    if (const auto found = atoms_.find(name); found != atoms_.end()) return found->second;
    xcb_connection_t* c = connection_.get();
    Reply_<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    atoms_[name] = value;
    return value;
}

// Asked afresh at each call, so a window manager that starts or quits is noticed without
// reconnecting.
bool X11Desktop::hasWindowManager() {
    xcb_connection_t* c = connection_.get();
    const auto check = cardinalsOf(property(c, root_, atom("_NET_SUPPORTING_WM_CHECK"), 1).get());
    if (check.empty()) return false;
    // The check window must exist and point at itself.
    const auto self = cardinalsOf(property(c, check[0], atom("_NET_SUPPORTING_WM_CHECK"), 1).get());
    // A window manager that died can leave the root property behind. Its check window is then
    // gone, the second read comes back empty, and the answer is no.
    return !self.empty() && self[0] == check[0];
}

// Searches depth first for the window carrying WM_STATE, starting with the window itself. The
// depth is the number of levels below it that may be searched: 2 reaches its children and
// grandchildren, each level costing further round trips.
std::optional<xcb_window_t> X11Desktop::clientOf(xcb_window_t window, int depth) {
    xcb_connection_t* c = connection_.get();
    if (auto state = property(c, window, atom("WM_STATE"), 2); state && state->type != XCB_ATOM_NONE) return window;
    if (depth == 0) return std::nullopt;
    Reply_<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // The server lists children bottom to top, so counting down tries the topmost child first.
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
        if (const auto client = clientOf(children[i], depth - 1)) return client;
    return std::nullopt;
}

std::vector<xcb_window_t> X11Desktop::stackingOrder() {
    xcb_connection_t* c = connection_.get();
    if (hasWindowManager()) {
        // Room for 65536 window ids. The property already runs bottom to top, the same order as
        // the tree query below, so callers treat both results alike.
        if (auto reply = property(c, root_, atom("_NET_CLIENT_LIST_STACKING"), 65536)) {
            const auto list = cardinalsOf(reply.get());
            return {list.begin(), list.end()};
        }
    }
    // No window manager: the root's children, each by its client (the window
    // that carries WM_STATE below it), else itself.
    Reply_<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
    if (!tree) throw std::runtime_error(unreachableText);
    std::vector<xcb_window_t> order;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        order.push_back(clientOf(children[i], 2).value_or(children[i]));
    return order;
}

// Sends a window's requests without waiting for their replies. Each Description must go to
// describe() once, on the same connection, or its replies stay queued in xcb.
X11Desktop::Description X11Desktop::request(xcb_window_t id) {
    xcb_connection_t* c = connection_.get();
    // The atoms first: a name not yet known takes a round trip of its own.
    const xcb_atom_t netName = atom("_NET_WM_NAME");
    const xcb_atom_t pid = atom("_NET_WM_PID");
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE");
    // The initialisers follow the field order of Description, and several neighbours share a type,
    // so a swapped pair would compile and mix up the properties. WM_NAME and WM_CLASS have
    // predefined atoms and need no lookup.
    return Description{id,
                       xcb_get_window_attributes(c, id),
                       xcb_get_geometry(c, id),
                       xcb_translate_coordinates(c, id, root_, 0, 0),
                       propertyCookie(c, id, netName),
                       propertyCookie(c, id, XCB_ATOM_WM_NAME),
                       propertyCookie(c, id, pid, 1),
                       propertyCookie(c, id, XCB_ATOM_WM_CLASS),
                       propertyCookie(c, id, state),
                       propertyCookie(c, id, type)};
}

std::optional<X11Window> X11Desktop::describe(const Description& sent) {
    xcb_connection_t* c = connection_.get();
    // Every reply is taken, also when the window turns out to be gone.
    Reply_<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, sent.attributes, nullptr));
    Reply_<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, sent.geometry, nullptr));
    Reply_<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, sent.origin, nullptr));
    const auto netName = propertyReply(c, sent.netName);
    const auto name = propertyReply(c, sent.name);
    const auto pid = propertyReply(c, sent.pid);
    const auto wmClass = propertyReply(c, sent.wmClass);
    const auto states = propertyReply(c, sent.state);
    const auto windowType = propertyReply(c, sent.type);
    // These three are refused when the window no longer exists. Missing properties, in contrast,
    // only leave their fields unset.
    if (!attributes || !geometry || !origin) return std::nullopt;

    X11Window window;
    window.id = sent.id;
    // The position comes from translating the window's own 0,0 to root coordinates. The geometry
    // reply gives it relative to the parent, which under a window manager is often a frame, so
    // only its size is used.
    window.frame = ScreenRect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                              static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    window.title = textOf(netName.get());
    if (!window.title) window.title = textOf(name.get());
    // A process id of 0 is treated as unknown.
    if (const auto pids = cardinalsOf(pid.get()); !pids.empty() && pids[0] > 0)
        window.processID = static_cast<std::int32_t>(pids[0]);
    if (wmClass && wmClass->format == 8) {
        const char* value = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
        const int length = xcb_get_property_value_length(wmClass.get());
        const std::string both(value, static_cast<std::size_t>(length));
        const auto split = both.find('\0');
        // WM_CLASS holds two NUL-terminated strings. "xterm\0XTerm\0" splits at index 5 into
        // "xterm" and "XTerm\0", whose trailing NUL is then removed. Without a NUL the whole value
        // becomes the instance name and the class stays unset.
        window.instanceName = both.substr(0, split);
        if (split != std::string::npos) {
            std::string second = both.substr(split + 1);
            while (!second.empty() && second.back() == '\0') second.pop_back();
            window.className = second;
        }
    }

    bool hidden = false;
    bool above = false;
    for (const auto value : cardinalsOf(states.get())) {
        hidden = hidden || value == atom("_NET_WM_STATE_HIDDEN");
        above = above || value == atom("_NET_WM_STATE_ABOVE");
        window.skipsTaskbar = window.skipsTaskbar || value == atom("_NET_WM_STATE_SKIP_TASKBAR");
    }
    // Viewable means that the window and all its ancestors are mapped. A window manager may keep a
    // minimised window mapped and only mark it hidden, so both are tested.
    window.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;

    std::int64_t layer = 0;
    const auto types = cardinalsOf(windowType.get());
    if (!types.empty()) {
        // A window may list several types in order of preference; only the first decides. A window
        // without a type keeps layer 0.
        const xcb_atom_t type = types[0];
        if (type == atom("_NET_WM_WINDOW_TYPE_DESKTOP")) layer = desktopLayer;
        else if (type == atom("_NET_WM_WINDOW_TYPE_DOCK")) layer = dockLayer;
        else if (type == atom("_NET_WM_WINDOW_TYPE_NOTIFICATION")) layer = notificationLayer;
        else if (type != atom("_NET_WM_WINDOW_TYPE_NORMAL") && type != atom("_NET_WM_WINDOW_TYPE_DIALOG"))
            layer = menuLayer;  // menus, tooltips, toolbars, utilities, splash screens
    }
    // Order matters in these two lines. "Above" lifts only windows still at 0, so a normal window
    // goes to 3 while a dock stays at 20. Override-redirect comes last and wins over both: a menu
    // at 101 ends at 1000.
    if (layer == 0 && above) layer = aboveLayer;
    if (attributes->override_redirect) layer = overrideRedirectLayer;
    window.layer = layer;
    return window;
}

std::vector<X11Window> X11Desktop::windows() {
    std::lock_guard held(lock_);
    connection();
    std::vector<X11Window> out;
    const auto order = stackingOrder();
    // All the windows' requests go out before the first reply is awaited.
    std::vector<Description> sent;
    sent.reserve(order.size());
    // The stacking order runs bottom to top, so walking it backwards makes the result front to
    // back.
    for (auto it = order.rbegin(); it != order.rend(); ++it) sent.push_back(request(*it));
    // A window that closed after the list was read gives no description and is left out.
    for (const auto& window : sent)
        if (auto described = describe(window)) out.push_back(std::move(*described));
    // On a broken connection the replies come back null, which looks the same as every window
    // having closed. Checking here turns that into an exception instead of a short or empty list.
    if (xcb_connection_has_error(connection_.get())) throw std::runtime_error(unreachableText);
    return out;
}

std::optional<X11Window> X11Desktop::window(xcb_window_t id) {
    std::lock_guard held(lock_);
    connection();
    return describe(request(id));
}

// Takes no lock itself, because activeWindow() and window() each take lock_ and it is not
// recursive. Between the two calls the window may close, which gives none.
std::optional<std::int32_t> X11Desktop::activeProcessID() {
    const auto active = activeWindow();
    if (!active) return std::nullopt;
    const auto described = window(*active);
    if (!described) return std::nullopt;
    return described->processID;
}

// Needs lock_ held and a live connection. activate() calls it repeatedly while it owns the lock,
// which is why the locking sits in activeWindow() instead.
std::optional<xcb_window_t> X11Desktop::activeWindowLocked() {
    xcb_connection_t* c = connection_.get();
    if (hasWindowManager()) {
        const auto active = cardinalsOf(property(c, root_, atom("_NET_ACTIVE_WINDOW"), 1).get());
        if (active.empty() || active[0] == XCB_WINDOW_NONE) return std::nullopt;
        return active[0];
    }
    Reply_<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // None, pointer root and the root itself mean that no particular window has the focus.
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == root_)
        return std::nullopt;
    // The focus may sit in a child: climb to the root's child.
    xcb_window_t window = focus->focus;
    // The limit of 32 levels bounds the number of round trips. A window that vanishes during the
    // climb ends it with no answer.
    for (int depth = 0; depth < 32; ++depth) {
        Reply_<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) break;
        window = tree->parent;
    }
    // Goes back down with the same depth as stackingOrder(), so without a window manager the id
    // matches the one windows() reports for that client.
    return clientOf(window, 2).value_or(window);
}

std::optional<xcb_window_t> X11Desktop::activeWindow() {
    std::lock_guard held(lock_);
    try {
        connection();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return activeWindowLocked();
}

void X11Desktop::activate(xcb_window_t id) {
    // A unique_lock, since the wait below has to release and retake it.
    std::unique_lock held(lock_);
    xcb_connection_t* c = nullptr;
    try {
        c = connection();
    } catch (const std::exception&) {
        return;
    }
    if (hasWindowManager()) {
        // A pager's request (source 2): window managers honour it over focus
        // stealing prevention. Un-minimise first, then activate.
        const auto send = [&](xcb_atom_t type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = id;
            event.type = type;
            event.data.data32[0] = d0;
            event.data.data32[1] = d1;
            event.data.data32[2] = d2;
            // Sent to the root with the substructure masks, the event reaches the window manager,
            // which selects those on the root. The window meant is named inside the event.
            xcb_send_event(c, 0, root_,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
        };
        constexpr std::uint32_t remove = 0;
        send(atom("_NET_WM_STATE"), remove, atom("_NET_WM_STATE_HIDDEN"), 0);
        xcb_map_window(c, id);
        send(atom("_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME, 0);
        xcb_flush(c);
        // The window manager acts in its own time and may leave no window
        // active while focus moves; wait a little for it to settle, so that
        // the active window read next is the outcome and not that moment.
        // The connection is free to other callers between looks.
        const double until = clocks_.uptime() + std::chrono::duration<double>(activationSettleLimit).count();
        // The active window is read before the clock, so at least one look happens even if time
        // has run out. With a limit of 200 ms and pauses of 2 ms there are at most about 100
        // pauses, and running out of time is not reported.
        while (activeWindowLocked() != id && clocks_.uptime() < until) {
            held.unlock();
            pauseThread(activationSettlePoll);
            held.lock();
            try {
                // This may replace the connection, after which c would dangle. The loop therefore
                // relies on connection_ and does not touch c again.
                connection();  // another caller may have found it broken
            } catch (const std::exception&) {
                return;
            }
        }
        return;
    } else {
        // Mapping comes first because X refuses the input focus to a window that is not viewable.
        xcb_map_window(c, id);
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
    }
    // A round trip, so that the requests have reached the server.
    const Reply_<xcb_get_input_focus_reply_t> roundTrip(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::vector<ShareableDisplay> X11Desktop::displays() {
    std::lock_guard held(lock_);
    xcb_connection_t* c = connection();
    std::vector<ShareableDisplay> out;

    // Refresh rates by output, from the current modes.
    std::map<xcb_randr_output_t, int> rates;
    // Without this reply the rates stay empty and the monitors are still listed, only without a
    // frame rate.
    Reply_<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root_), nullptr));
    if (resources) {
        const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
        const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
        for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.get()); ++i) {
            Reply_<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
                c, xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp), nullptr));
            // A CRTC without a mode is switched off and drives no output.
            if (!crtc || crtc->mode == XCB_NONE) continue;
            int rate = 0;
            for (int m = 0; m < modeCount; ++m) {
                if (modes[m].id != crtc->mode) continue;
                const double total = static_cast<double>(modes[m].htotal) * modes[m].vtotal;
                // Refresh rate is the pixel clock over the pixels of a full frame, blanking
                // included, rounded to nearest: 148500000 / (2200 * 1125) is 60, and 59.94 also
                // becomes 60. A mode with a zero total keeps rate 0.
                if (total > 0) rate = static_cast<int>(modes[m].dot_clock / total + 0.5);
            }
            const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
            // One CRTC can feed several outputs showing the same picture, and each gets its rate.
            for (int o = 0; o < xcb_randr_get_crtc_info_outputs_length(crtc.get()); ++o) rates[outputs[o]] = rate;
        }
    }

    // The final 1 asks for active monitors only.
    Reply_<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root_, 1), nullptr));
    if (monitors) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* monitor = it.data;
            ShareableDisplay display;
            const int outputCount = xcb_randr_monitor_info_outputs_length(monitor);
            const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(monitor);
            // The first output identifies the monitor and is also the key into rates. A monitor
            // without outputs uses its name atom as the id instead and gets no frame rate.
            display.displayID = outputCount > 0 ? outputs[0] : monitor->name;
            display.frame = ScreenRect{static_cast<double>(monitor->x), static_cast<double>(monitor->y),
                                       static_cast<double>(monitor->width), static_cast<double>(monitor->height)};
            Reply_<xcb_get_atom_name_reply_t> name(
                xcb_get_atom_name_reply(c, xcb_get_atom_name(c, monitor->name), nullptr));
            if (name && xcb_get_atom_name_name_length(name.get()) > 0)
                display.screenName = std::string(xcb_get_atom_name_name(name.get()),
                                                 static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
            // A rate of 0 (a virtual screen) is not known, not "below one".
            if (outputCount > 0) {
                if (const auto rate = rates.find(outputs[0]); rate != rates.end() && rate->second > 0)
                    display.maximumFramesPerSecond = rate->second;
            }
            out.push_back(std::move(display));
        }
    }
    // Reached when RandR is absent, refuses the request or lists no monitor. The root window then
    // stands for a single display at 0,0, with its own id as the display id and no name or rate.
    if (out.empty()) {
        Reply_<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), nullptr));
        if (!geometry) throw std::runtime_error(unreachableText);
        ShareableDisplay display;
        display.displayID = root_;
        display.frame = ScreenRect{0, 0, static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
        out.push_back(display);
    }
    return out;
}

}  // namespace orvia
