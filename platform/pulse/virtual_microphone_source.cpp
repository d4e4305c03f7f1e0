#include "platform/pulse/virtual_microphone_source.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace orvia {

namespace {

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

}  // namespace

// What the wait for the new source knows: whether the server's sources
// changed since the last look, and whether a look found ours.
struct VirtualMicrophoneSource::SourceLook {
    const PulseConnection* connection;
    bool changed = true;
    bool found = false;
};

namespace {

constexpr std::string_view folderPrefix = "orvia-microphone-feed-";

// Where the FIFO's folder is made: the user's runtime folder, else the
// temporary folder.
std::filesystem::path fifoParent() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime && *runtime && std::filesystem::is_directory(runtime, error)) return runtime;
    return std::filesystem::temp_directory_path(error);
}

// A run that did not end in order left its folder behind; the server took
// the FIFO in it away with the source. Only empty folders are removed: one
// that holds a FIFO belongs to a source still loaded.
void removeEmptyFolders(const std::filesystem::path& parent) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        const auto name = entry.path().filename().string();
        std::error_code ignored;
        if (name.starts_with(folderPrefix) && entry.is_directory(ignored) && !entry.is_symlink(ignored) &&
            std::filesystem::is_empty(entry.path(), ignored)) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

// Our modules carry the microphone's names in their arguments.
bool isOurs(const char* arguments) {
    return arguments && std::strstr(arguments, "dev.lantrevo.orvia.microphone.") != nullptr;
}

}  // namespace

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
    if (writer_ && hasModule(sourceModule_)) return true;
    // The server lost them (a restart), an earlier run left them, or they
    // were never made.
    removeLocked();
    unloadStaleModules();
    // Told of every new source from before the module loads, so that none
    // is missed between the load and the first look.
    SourceLook look{connection_.get()};
    const auto subscription =
        connection_->subscribe(PA_SUBSCRIPTION_MASK_SOURCE, [&look](const PulseConnection::Event&) {
            look.changed = true;
            look.connection->signal();
        });
    const bool made = makePipeSource(look);
    if (subscription) connection_->unsubscribe(*subscription);
    if (!made) removeLocked();
    return made;
}

// A pipe source named as the device, reading a FIFO in a folder of this
// run's own (the server runs as the same user on this computer).
bool VirtualMicrophoneSource::makePipeSource(SourceLook& look) {
    if (pa_context_is_local(connection_->context()) != 1) {
        log_.error("The virtual microphone needs the audio server of this computer.");
        return false;
    }
    const auto base = fifoParent();
    removeEmptyFolders(base);
    std::string folder = (base / (std::string(folderPrefix) + "XXXXXX")).string();
    if (folder.find_first_of("'\\") != std::string::npos || !::mkdtemp(folder.data())) {
        log_.error("The virtual microphone's folder cannot be made in " + base.string() + ".");
        return false;
    }
    // The server makes the FIFO (PulseAudio refuses one that exists); the
    // folder is this user's only.
    fifoFolder_ = folder;
    const auto fifo = fifoFolder_ / "feed";
    const std::string rate = std::to_string(static_cast<int>(plugin_->nominalRate()));
    const std::string source = std::string("source_name=") + sourceName + " file='" + fifo.string() +
                               "' format=float32le rate=" + rate +
                               " channels=2 channel_map=front-left,front-right"
                               " source_properties=\"device.description='" + sourceDescription + "'\"";
    if (!loadModule("module-pipe-source", source, sourceModule_)) return false;
    try {
        writer_ = std::make_unique<MicrophonePipeWriter>(fifo, plugin_, plugin_->nominalRate());
    } catch (const std::runtime_error& failure) {
        log_.error(failure.what());
        return false;
    }
    return awaitSource(look);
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
    PulseConnection::Lock lock(*connection_);
    removeLocked();
}

void VirtualMicrophoneSource::removeLocked() {
    stopIOLocked();
    writer_.reset();
    unloadModule(sourceModule_);
    removeFifo();
}

// PulseAudio's pipe source removes its FIFO when it is unloaded, PipeWire's
// only one it made itself; the rest goes here.
void VirtualMicrophoneSource::removeFifo() {
    if (fifoFolder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(fifoFolder_ / "feed", ignored);
    std::filesystem::remove(fifoFolder_, ignored);
    fifoFolder_.clear();
}

bool VirtualMicrophoneSource::startIO() {
    // The lock is held throughout, so that the other thread's ensure() finds
    // the writer and the module whole.
    PulseConnection::Lock lock(*connection_);
    // A server that restarted took the source with it: ensure makes it anew.
    if (!ensureLocked()) return false;
    if (io_) return true;
    if (plugin_->startIO() != 0) return false;
    writer_->setIO(true);
    io_ = true;
    return true;
}

void VirtualMicrophoneSource::stopIO() {
    PulseConnection::Lock lock(*connection_);
    stopIOLocked();
}

void VirtualMicrophoneSource::stopIOLocked() {
    if (!io_) return;
    io_ = false;
    if (writer_) writer_->setIO(false);
    plugin_->stopIO();
}

}  // namespace orvia
