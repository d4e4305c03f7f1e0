/*
 * Runs a private X display with a window manager and optional tray as child processes, and
 * inspects it as one more X client over a single xcb connection. The constructor sets up that
 * connection and the root window first, then starts openbox and polls until it has announced
 * itself, because later calls rely on properties it keeps on the root. Queries block for a reply,
 * and a missing one reads as false, 0 or empty instead of throwing.
 */
#include "testing/private_desktop.hpp"

#include <functional>
#include <stdexcept>

namespace orvia::testing {

namespace {

// A last part without its NUL is still kept, so "a\0b\0" and "a\0b" both give a and b. An empty
// part before a NUL is kept too, which holds the later parts at their index.
std::vector<std::string> splitNul(const char* data, int length) {
    std::vector<std::string> parts;
    std::string current;
    for (int i = 0; i < length; ++i) {
        if (data[i] == '\0') {
            parts.push_back(current);
            current.clear();
        } else {
            current += data[i];
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

}  // namespace

bool PrivateDesktop::available() {
    return VirtualDisplay::available() && programExists("openbox") && programExists("trayer") &&
           programExists("xdotool");
}

PrivateDesktop::PrivateDesktop(bool withTray, int width, int height)
    : display_(std::make_unique<VirtualDisplay>(width, height)) {
    connection_.reset(xcb_connect(name().c_str(), nullptr));
    // xcb_connect hands back a connection object even on failure, so the error has to be asked
    // for.
    if (xcb_connection_has_error(connection_.get())) throw std::runtime_error("The test display does not answer.");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
    windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                    std::vector<std::string>{"DISPLAY=" + name()});
    // A running process is not enough, so this waits for openbox's property on the root. On a
    // throw here the destructor does not run; the members go in reverse order of declaration,
    // connection first and display last.
    if (!waitUntil([&] { return managed(); }, 20)) throw std::runtime_error("openbox did not start.");
    if (withTray) startTray();
}

PrivateDesktop::~PrivateDesktop() {
    // The clients before the server.
    if (tray_) tray_->stop();
    if (windowManager_) windowManager_->stop();
    // Closed while the X server still runs: display_ is declared first and so destroyed last.
    connection_.reset();
}

void PrivateDesktop::startTray() {
    // A second call starts no second trayer, only waits for the selection again.
    if (!tray_) {
        tray_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request"},
            std::vector<std::string>{"DISPLAY=" + name()});
    }
    if (!waitUntil([&] { return hasTray(); }, 20)) throw std::runtime_error("trayer did not start.");
}

// A tray announces itself by owning the selection of its screen, here screen 0, whose root the
// constructor took.
bool PrivateDesktop::hasTray() {
    xcb_connection_t* c = connection_.get();
    XcbReplyHandle<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom("_NET_SYSTEM_TRAY_S0")), nullptr));
    return owner && owner->owner != XCB_NONE;
}

bool PrivateDesktop::managed() {
    xcb_connection_t* c = connection_.get();
    XcbReplyHandle<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    // The property holds one 32-bit window id, so 4 bytes mean it is set; an absent one gives a
    // reply of length 0.
    return reply && xcb_get_property_value_length(reply.get()) == 4;
}

void PrivateDesktop::closeWindow(std::uint32_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_CLOSE_WINDOW");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;  // from a pager or task bar
    // Sent to the root with these masks, the event reaches the window manager, which listens
    // there; the window to close is named only inside the message.
    xcb_send_event(connection_.get(), 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // The event may only be queued until now, and no answer is awaited: the window can still exist
    // on return.
    xcb_flush(connection_.get());
}

std::uint32_t PrivateDesktop::activeWindow() {
    xcb_connection_t* c = connection_.get();
    XcbReplyHandle<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return 0;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::vector<DesktopWindow> PrivateDesktop::windows() {
    xcb_connection_t* c = connection_.get();
    const std::uint32_t typeAtom = atom("_NET_WM_WINDOW_TYPE");
    std::vector<DesktopWindow> found;
    const std::function<void(std::uint32_t, bool, bool)> visit = [&](std::uint32_t parent, bool viewable,
                                                                      bool inTray) {
        XcbReplyHandle<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
        if (!tree) return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            DesktopWindow window;
            window.id = children[i];
            XcbReplyHandle<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window.id), nullptr));
            XcbReplyHandle<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, window.id), nullptr));
            // Geometry positions are relative to the parent, so the window's own corner is
            // translated to the root: without borders, a child at 5,20 in a frame at 100,50 gives
            // 105,70.
            XcbReplyHandle<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
                c, xcb_translate_coordinates(c, window.id, root_, 0, 0), nullptr));
            if (!attributes || !geometry || !place) continue;  // gone meanwhile
            window.viewable = viewable && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            window.overrideRedirect = attributes->override_redirect != 0;
            window.x = place->dst_x;
            window.y = place->dst_y;
            window.width = geometry->width;
            window.height = geometry->height;
            XcbReplyHandle<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(
                c, xcb_get_property(c, 0, window.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
            if (wmClass) {
                const auto parts = splitNul(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                                            xcb_get_property_value_length(wmClass.get()));
                if (!parts.empty()) window.instance = parts[0];
                if (parts.size() > 1) window.windowClass = parts[1];
            }
            XcbReplyHandle<xcb_get_property_reply_t> types(xcb_get_property_reply(
                c, xcb_get_property(c, 0, window.id, typeAtom, XCB_ATOM_ATOM, 0, 32), nullptr));
            if (types) {
                const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(types.get()));
                // Values are 4-byte atoms: 12 bytes give three names, and an absent property gives
                // none.
                for (int t = 0; t < xcb_get_property_value_length(types.get()) / 4; ++t)
                    window.types.push_back(atomName(atoms[t]));
            }
            // WM_STATE is both the property's name and its type. Only its first word, the state,
            // is read; without it wmState stays 0.
            const std::uint32_t stateAtom = atom("WM_STATE");
            XcbReplyHandle<xcb_get_property_reply_t> state(xcb_get_property_reply(
                c, xcb_get_property(c, 0, window.id, stateAtom, stateAtom, 0, 1), nullptr));
            if (state && xcb_get_property_value_length(state.get()) == 4)
                window.wmState = static_cast<int>(*static_cast<const std::uint32_t*>(xcb_get_property_value(state.get())));
            window.inTray = inTray;
            // The tray's own window keeps inTray false; the flag starts with its children and
            // passes on down to theirs.
            const bool childrenInTray = inTray || window.windowClass == "trayer";
            found.push_back(window);
            visit(window.id, window.viewable, childrenInTray);
        }
    };
    visit(root_, true, false);
    return found;
}

bool PrivateDesktop::xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, 20, {"DISPLAY=" + name()}).exitCode == 0;
}

// The 0 lets the server create a missing atom, so a name nobody has used yet still gets an id, and
// XCB_NONE is left for a failed request.
std::uint32_t PrivateDesktop::atom(const std::string& name) {
    xcb_connection_t* c = connection_.get();
    XcbReplyHandle<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

std::string PrivateDesktop::atomName(std::uint32_t atom) {
    xcb_connection_t* c = connection_.get();
    XcbReplyHandle<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply) return {};
    // The name in the reply has no closing NUL, so its length must be given.
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace orvia::testing
