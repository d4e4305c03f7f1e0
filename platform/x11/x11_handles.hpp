#pragma once
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace orvia {

// Owning handles for the X display's C objects. Every use of XCB (and of
// Xlib, as it arrives) holds its objects through these.
struct XcbFree {
    // xcb_disconnect also frees a connection that failed (one in error).
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

struct XcbReplyFree {
    void operator()(void* reply) const { std::free(reply); }
};

using XcbConnectionHandle = std::unique_ptr<xcb_connection_t, XcbFree>;

// A reply of an XCB request (xcb_..._reply_t), freed with free().
template <class Reply>
using XcbReplyHandle = std::unique_ptr<Reply, XcbReplyFree>;

// An event (xcb_generic_event_t, cast to its kind when read), freed with free().
using XcbEventHandle = std::unique_ptr<xcb_generic_event_t, XcbReplyFree>;

}  // namespace orvia
