#pragma once
#include <memory>

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

namespace orvia {

// Owning handles for libpulse objects. Every handle but the main loop's is
// released under the main loop's lock (PulseConnection::Lock). A context
// handle disconnects before it lets go; a main-loop handle stops the loop's
// thread before freeing it, so it is released without the lock.
struct PulseFree {
    void operator()(pa_threaded_mainloop* p) const {
        pa_threaded_mainloop_stop(p);
        pa_threaded_mainloop_free(p);
    }
    void operator()(pa_context* p) const {
        pa_context_set_state_callback(p, nullptr, nullptr);
        pa_context_set_subscribe_callback(p, nullptr, nullptr);
        pa_context_disconnect(p);
        pa_context_unref(p);
    }
    void operator()(pa_operation* p) const { pa_operation_unref(p); }
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
    void operator()(pa_stream* p) const { pa_stream_unref(p); }
};

using PulseMainloopHandle = std::unique_ptr<pa_threaded_mainloop, PulseFree>;
using PulseContextHandle = std::unique_ptr<pa_context, PulseFree>;
using PulseOperationHandle = std::unique_ptr<pa_operation, PulseFree>;
using PulseProplistHandle = std::unique_ptr<pa_proplist, PulseFree>;
using PulseStreamHandle = std::unique_ptr<pa_stream, PulseFree>;

}  // namespace orvia
