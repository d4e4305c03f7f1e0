#include "platform/pulse/virtual_microphone_source.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cstring>

namespace orvia {

namespace {

constexpr std::uint32_t channels = 2;
constexpr std::size_t bytesPerFrame = channels * sizeof(float);
// The most frames handed to the plug-in in one cycle.
constexpr std::uint32_t largestCycle = 4'096;

struct ModuleLoad {
    const PulseConnection* connection;
    std::uint32_t index = PA_INVALID_INDEX;
};

struct ModuleList {
    const PulseConnection* connection;
    std::vector<std::uint32_t> ours;
};

struct Found {
    const PulseConnection* connection;
    bool found = false;
};

struct Done {
    const PulseConnection* connection;
    bool success = false;
};

}  // namespace

// What the wait for the new source knows: whether the server's sources
// changed since the last look, and whether a look found ours.
struct VirtualMicrophoneSource::SourceLook {
    const PulseConnection* connection;
    bool changed = true;
    bool found = false;
};

namespace {

// Our modules carry the microphone's names in their arguments.
bool isOurs(const char* arguments) {
    return arguments && std::strstr(arguments, "dev.lantrevo.orvia.microphone.") != nullptr;
}

}  // namespace

struct VirtualMicrophoneSource::Cycle {
    std::shared_ptr<MicrophonePlugInHost> plugin;
    double sampleTime = 0;
    std::vector<float> buffer = std::vector<float>(largestCycle * channels);
};

VirtualMicrophoneSource::VirtualMicrophoneSource(std::shared_ptr<PulseConnection> connection,
                                                 std::shared_ptr<MicrophonePlugInHost> plugin)
    : connection_(std::move(connection)), plugin_(std::move(plugin)) {}

VirtualMicrophoneSource::~VirtualMicrophoneSource() { remove(); }

bool VirtualMicrophoneSource::loadModule(const std::string& name, const std::string& arguments, std::uint32_t& index) {
    ModuleLoad load{connection_.get()};
    auto* operation = pa_context_load_module(
        connection_->context(), name.c_str(), arguments.c_str(),
        [](pa_context*, std::uint32_t loaded, void* data) {
            auto* result = static_cast<ModuleLoad*>(data);
            result->index = loaded;
            result->connection->signal();
        },
        &load);
    if (!connection_->wait(operation) || load.index == PA_INVALID_INDEX) {
        log_.error("The audio server refused " + name + ": " + pa_strerror(pa_context_errno(connection_->context())));
        return false;
    }
    index = load.index;
    return true;
}

void VirtualMicrophoneSource::unloadModule(std::uint32_t& index) {
    if (index == PA_INVALID_INDEX) return;
    if (connection_->ensureConnected()) {
        connection_->wait(pa_context_unload_module(
            connection_->context(), index, [](pa_context*, int, void* data) {
                static_cast<PulseConnection*>(data)->signal();
            },
            connection_.get()));
    }
    index = PA_INVALID_INDEX;
}

// Modules left by an earlier run of the host (one that did not end in
// order) would hold the names.
void VirtualMicrophoneSource::unloadStaleModules() {
    ModuleList list{connection_.get()};
    auto* operation = pa_context_get_module_info_list(
        connection_->context(),
        [](pa_context*, const pa_module_info* info, int eol, void* data) {
            auto* result = static_cast<ModuleList*>(data);
            if (eol != 0) {
                result->connection->signal();
                return;
            }
            if (info && isOurs(info->argument)) result->ours.push_back(info->index);
        },
        &list);
    if (!connection_->wait(operation)) return;
    for (std::uint32_t index : list.ours) {
        log_.notice("Removing the virtual microphone left by an earlier run.");
        unloadModule(index);
    }
}

bool VirtualMicrophoneSource::hasModule(std::uint32_t index) {
    if (index == PA_INVALID_INDEX) return false;
    Found found{connection_.get()};
    auto* operation = pa_context_get_module_info(
        connection_->context(), index,
        [](pa_context*, const pa_module_info* info, int eol, void* data) {
            auto* result = static_cast<Found*>(data);
            if (eol != 0) {
                result->connection->signal();
                return;
            }
            if (info && isOurs(info->argument)) result->found = true;
        },
        &found);
    connection_->wait(operation);
    return found.found;
}

bool VirtualMicrophoneSource::hasSource() {
    Found found{connection_.get()};
    auto* operation = pa_context_get_source_info_by_name(
        connection_->context(), sourceName,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* result = static_cast<Found*>(data);
            if (eol != 0) {
                result->connection->signal();
                return;
            }
            if (info) result->found = true;
        },
        &found);
    connection_->wait(operation);
    return found.found;
}

bool VirtualMicrophoneSource::exists() {
    PulseConnection::Lock lock(*connection_);
    return connection_->ensureConnected() && hasSource();
}

bool VirtualMicrophoneSource::ensure() {
    PulseConnection::Lock lock(*connection_);
    return ensureLocked();
}

bool VirtualMicrophoneSource::ensureLocked() {
    if (!connection_->ensureConnected()) return false;
    // Ours while the server still has the modules this run loaded (a server
    // may list the source a moment after the module loaded: PipeWire does). A
    // source of that name that this run did not make was left by an earlier
    // run that did not end in order: made anew, so that its modules are known
    // and unloaded with ours.
    if (hasModule(sourceModule_) && hasModule(sinkModule_)) return true;
    // The server lost them (a restart), an earlier run left them, or they
    // were never made.
    dropStream();
    sinkModule_ = sourceModule_ = PA_INVALID_INDEX;
    unloadStaleModules();
    const std::string rate = std::to_string(static_cast<int>(plugin_->nominalRate()));
    const std::string sink = std::string("sink_name=") + feedSinkName + " rate=" + rate +
                             " channels=2 format=float32le"
                             " sink_properties=\"device.description='Orvia Microphone Feed' " +
                             PulseConnection::hiddenDeviceProperty + "=1\"";
    if (!loadModule("module-null-sink", sink, sinkModule_)) return false;
    const std::string source = std::string("source_name=") + sourceName + " master=" + feedSinkName +
                               ".monitor channels=2 channel_map=front-left,front-right"
                               " source_properties=\"device.description='" + sourceDescription + "'\"";
    // Told of every new source from before the module loads, so that none
    // is missed between the load and the first look.
    SourceLook look{connection_.get()};
    const auto subscription =
        connection_->subscribe(PA_SUBSCRIPTION_MASK_SOURCE, [&look](const PulseConnection::Event&) {
            look.changed = true;
            look.connection->signal();
        });
    const bool made = loadModule("module-remap-source", source, sourceModule_) && awaitSource(look);
    if (subscription) connection_->unsubscribe(*subscription);
    if (!made) {
        unloadModule(sourceModule_);
        unloadModule(sinkModule_);
        return false;
    }
    suspendFeed(true);
    return true;
}

// A server may list the source a moment after its module loaded (PipeWire
// does); the device's users find it only once it is listed. Looks again
// after each change of the server's sources, for a bounded time.
bool VirtualMicrophoneSource::awaitSource(SourceLook& look) {
    PulseOperationHandle operation;
    const bool listed = connection_->waitFor([&] {
        if (look.found) return true;
        if (look.changed && (!operation || pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING)) {
            look.changed = false;
            operation.reset(pa_context_get_source_info_by_name(
                connection_->context(), sourceName,
                [](pa_context*, const pa_source_info* info, int eol, void* data) {
                    auto* result = static_cast<SourceLook*>(data);
                    if (eol == 0 && info) result->found = true;
                    result->connection->signal();
                },
                &look));
        }
        return false;
    });
    if (operation && pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(operation.get());
    }
    if (!listed) log_.error("The audio server loaded the virtual microphone but did not list its source.");
    return listed;
}

void VirtualMicrophoneSource::remove() {
    stopIO();
    PulseConnection::Lock lock(*connection_);
    unloadModule(sourceModule_);
    unloadModule(sinkModule_);
}

// A null sink left running without a stream renders at its longest latency
// (2 s on PulseAudio) and only takes a new stream's latency at its next
// wake-up: a stream that joins it is asked for nothing for up to 2 s, and
// the plug-in drops what the phone sends meanwhile. Suspended, the feed
// starts its clock afresh, at the latency of the stream present, when it is
// resumed.
bool VirtualMicrophoneSource::suspendFeed(bool suspend) {
    Done done{connection_.get()};
    auto* operation = pa_context_suspend_sink_by_name(
        connection_->context(), feedSinkName, suspend ? 1 : 0,
        [](pa_context*, int success, void* data) {
            auto* result = static_cast<Done*>(data);
            result->success = success != 0;
            result->connection->signal();
        },
        &done);
    return connection_->wait(operation) && done.success;
}

void VirtualMicrophoneSource::write(pa_stream* stream, std::size_t bytes, void* data) {
    auto* cycle = static_cast<Cycle*>(data);
    std::size_t frames = bytes / bytesPerFrame;
    while (frames > 0) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(frames, largestCycle));
        cycle->plugin->readInput(count, cycle->sampleTime, cycle->buffer.data());
        cycle->sampleTime += count;
        if (pa_stream_write(stream, cycle->buffer.data(), count * bytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return;
        }
        frames -= count;
    }
}

bool VirtualMicrophoneSource::startIO() {
    // The lock is held throughout, so that the other thread's ensure() finds
    // the stream and the modules whole.
    PulseConnection::Lock lock(*connection_);
    // A server that restarted took the stream with it: ensure drops it.
    if (!ensureLocked()) return false;
    if (stream_) return true;
    const double rate = plugin_->nominalRate();
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate), channels};
    PulseProplistHandle properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, "Orvia iPhone Microphone");
    pa_proplist_sets(properties.get(), PulseConnection::hiddenDeviceProperty, "1");
    PulseStreamHandle stream(
        pa_stream_new_with_proplist(connection_->context(), "Orvia iPhone Microphone", &sampleFormat, nullptr,
                                    properties.get()));
    if (!stream) return false;
    auto cycle = std::make_unique<Cycle>();
    cycle->plugin = plugin_;
    pa_stream_set_write_callback(stream.get(), &VirtualMicrophoneSource::write, cycle.get());
    pa_stream_set_state_callback(
        stream.get(), [](pa_stream*, void* data) { static_cast<PulseConnection*>(data)->signal(); },
        connection_.get());
    const auto target = static_cast<std::uint32_t>(static_cast<std::size_t>(rate * bufferSeconds) * bytesPerFrame);
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), target, 0, target / 2,
                                    static_cast<std::uint32_t>(-1)};
    if (plugin_->startIO() != 0) return false;
    if (pa_stream_connect_playback(stream.get(), feedSinkName, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0 ||
        !connection_->waitFor([&] { return pa_stream_get_state(stream.get()) != PA_STREAM_CREATING; }) ||
        pa_stream_get_state(stream.get()) != PA_STREAM_READY) {
        log_.error(std::string("The virtual microphone's stream did not start: ") +
                   pa_strerror(pa_context_errno(connection_->context())));
        pa_stream_set_write_callback(stream.get(), nullptr, nullptr);
        pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
        pa_stream_disconnect(stream.get());
        plugin_->stopIO();
        return false;
    }
    // Resumed with the stream in it: its first cycle is asked for at once.
    if (!suspendFeed(false)) log_.notice("The virtual microphone's feed could not be resumed.");
    stream_ = std::move(stream);
    cycle_ = std::move(cycle);
    return true;
}

void VirtualMicrophoneSource::stopIO() {
    PulseConnection::Lock lock(*connection_);
    dropStream();
}

void VirtualMicrophoneSource::dropStream() {
    if (!stream_) return;
    pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_disconnect(stream_.get());
    stream_.reset();
    cycle_.reset();
    plugin_->stopIO();
    suspendFeed(true);
}

}  // namespace orvia
