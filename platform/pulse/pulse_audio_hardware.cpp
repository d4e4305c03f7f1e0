/*
 * Lists the audio server's sinks and sources, reads and sets the defaults, volumes and mutes, and
 * tells listeners when these change. A public call takes the connection's lock, starts an
 * asynchronous query and blocks until a callback on the loop thread has filled a struct on the
 * caller's stack and signalled. Changes take another path: the first addListener subscribes to
 * server events, whose handler asks for the new values, compares them with the last ones kept in
 * Watch and calls the matching listeners. Object IDs carry the device's kind and server index, so
 * no table of devices is kept.
 */
#include "platform/pulse/pulse_audio_hardware.hpp"

#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "platform/pulse/server_defaults_watch.hpp"

namespace orvia {

namespace {

// What the host needs of one sink or source.
struct DeviceInfo {
    bool isSource = false;
    // Starts as the server's "no such object" value, since 0 is a valid index.
    std::uint32_t index = PA_INVALID_INDEX;
    // The name the server looks devices up by; it doubles as the uid given to callers, while the
    // description is the text shown as the device's name.
    std::string name;
    std::string description;
    // Empty when the device does not state its bus, in which case no transport type is reported.
    std::optional<std::string> bus;
    bool hidden = false;
    // Set for a source that carries a sink's output rather than a real input.
    bool monitor = false;
    // One raw level per channel, in the server's units; levelOf and rawVolume convert them.
    pa_cvolume volume{};
    bool muted = false;
};

DeviceInfo describe(const pa_sink_info& info) {
    DeviceInfo device;
    device.index = info.index;
    device.name = info.name ? info.name : "";
    // Falls back on the name assigned just above, so the name has to be set first.
    device.description = info.description ? info.description : device.name;
    device.bus = pulseProperty(info.proplist, PA_PROP_DEVICE_BUS);
    device.hidden = PulseConnection::isHidden(info.proplist);
    device.volume = info.volume;
    device.muted = info.mute != 0;
    return device;
}

DeviceInfo describe(const pa_source_info& info) {
    DeviceInfo device;
    device.isSource = true;
    device.index = info.index;
    device.name = info.name ? info.name : "";
    device.description = info.description ? info.description : device.name;
    device.bus = pulseProperty(info.proplist, PA_PROP_DEVICE_BUS);
    device.hidden = PulseConnection::isHidden(info.proplist);
    // A real input has no sink behind it, which the server marks with the invalid index.
    device.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    device.volume = info.volume;
    device.muted = info.mute != 0;
    return device;
}

// Collects the entries of one introspection query.
struct Collected {
    // Signalled once the query has ended, to wake the thread blocked in wait.
    const PulseConnection* connection;
    std::vector<DeviceInfo> items;
};

// The server calls this once per device and then a last time with a nonzero eol, positive at the
// end of the list and negative on an error. Both endings must signal, or the waiting thread would
// not be woken. A lookup of a missing device therefore ends with no items, which the callers check
// for.
template <class Info>
void collect(pa_context*, const Info* info, int eol, void* data) {
    auto* collected = static_cast<Collected*>(data);
    if (eol != 0) {
        collected->connection->signal();
        return;
    }
    if (info) collected->items.push_back(describe(*info));
}

// Turns a missing name into an empty string, which deviceByName takes as "no default".
ServerDefaults defaultsOf(const pa_server_info& info) {
    return ServerDefaults{info.default_sink_name ? info.default_sink_name : "",
                          info.default_source_name ? info.default_source_name : ""};
}

struct ServerQuery {
    const PulseConnection* connection;
    // Told of the answer on the loop thread, in the server's order.
    std::function<void(const ServerDefaults&)> heard;
    // Stays empty if the server answers without information, and serverDefaults then returns
    // nothing.
    std::optional<ServerDefaults> defaults;
};

// Runs on the loop thread. The observer hears the answer before the signal, so whoever waits for
// the query continues only after the watch is up to date.
void serverInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* query = static_cast<ServerQuery*>(data);
    if (info) {
        query->defaults = defaultsOf(*info);
        if (query->heard) query->heard(*query->defaults);
    }
    query->connection->signal();
}

// Result of a command that the server just accepts or refuses. It starts as false, so a command
// that got no answer counts as failed.
struct Success {
    const PulseConnection* connection;
    bool success = false;
};

void succeeded(pa_context*, int success, void* data) {
    auto* result = static_cast<Success*>(data);
    result->success = success != 0;
    result->connection->signal();
}

// Hidden devices and monitors are kept from callers here: devices, deviceByIndex and defaultDevice
// all apply this test.
bool isListed(const DeviceInfo& device) { return !device.hidden && !device.monitor; }

// Makes a four-character code from the bus name, cut or padded with spaces to exactly four: "usb"
// becomes "usb " and "firewire" becomes "fire".
std::uint32_t transportCode(const std::string& bus) {
    if (bus == "bluetooth") return fourCharCode("blue");
    std::string code = bus.substr(0, 4);
    code.resize(4, ' ');
    return fourCharCode(code);
}

// A level relative to the normal volume as the server's raw value, within
// what the server takes.
pa_volume_t rawVolume(double level) {
    // The normal volume is 65536, so a level of 0.5 gives 32768 and 1.5 gives 98304; negative
    // levels become 0. The level must be finite, because clamp lets NaN through and converting
    // that to an integer is undefined. Both setters check this beforehand.
    const double raw = std::round(std::clamp(level, 0.0, 1.0 * PA_VOLUME_MAX / PA_VOLUME_NORM) * PA_VOLUME_NORM);
    return static_cast<pa_volume_t>(std::min(raw, static_cast<double>(PA_VOLUME_MAX)));
}

// Inverse of rawVolume: 1.0 is the normal volume, and an amplified device reads above 1.0.
double levelOf(pa_volume_t raw) { return static_cast<double>(raw) / PA_VOLUME_NORM; }

struct DeviceAddress {
    bool isSource;
    std::uint32_t index;
};

// Splits an object ID into its parts: the lowest bit tells a source from a sink, and the rest is
// the server index plus one. ID 12 is sink 5, 13 is source 5, and 2 is sink 0. Values 0 and 1 name
// no device, and without that test their index would wrap around below zero.
std::optional<DeviceAddress> address(AudioObjectID id) {
    if (id < 2) return std::nullopt;
    return DeviceAddress{(id & 1) != 0, (id >> 1) - 1};
}

AudioObjectID idOf(const DeviceInfo& device) {
    return device.isSource ? PulseAudioHardware::sourceID(device.index) : PulseAudioHardware::sinkID(device.index);
}

// --- queries, under the lock

std::optional<std::vector<DeviceInfo>> listDevices(PulseConnection& connection, bool sources) {
    // Has to come before context() is used; a server that cannot be reached yields no value, as
    // opposed to an empty list.
    if (!connection.ensureConnected()) return std::nullopt;
    Collected collected{&connection, {}};
    auto* operation = sources ? pa_context_get_source_info_list(connection.context(), &collect<pa_source_info>,
                                                                &collected)
                              : pa_context_get_sink_info_list(connection.context(), &collect<pa_sink_info>, &collected);
    if (!connection.wait(operation)) return std::nullopt;
    return std::move(collected.items);
}

// The lookup behind calls that take an object ID. It asks the server afresh, so a device that has
// gone is noticed, and it refuses hidden devices and monitors even if a caller makes up their ID.
std::optional<DeviceInfo> deviceByIndex(PulseConnection& connection, DeviceAddress device) {
    if (!connection.ensureConnected()) return std::nullopt;
    Collected collected{&connection, {}};
    auto* operation = device.isSource
                          ? pa_context_get_source_info_by_index(connection.context(), device.index,
                                                                &collect<pa_source_info>, &collected)
                          : pa_context_get_sink_info_by_index(connection.context(), device.index,
                                                              &collect<pa_sink_info>, &collected);
    if (!connection.wait(operation) || collected.items.empty()) return std::nullopt;
    if (!isListed(collected.items.front())) return std::nullopt;
    return std::move(collected.items.front());
}

// Does not filter by isListed, unlike deviceByIndex; defaultDevice does that itself with the
// result.
std::optional<DeviceInfo> deviceByName(PulseConnection& connection, bool source, const std::string& name) {
    if (name.empty() || !connection.ensureConnected()) return std::nullopt;
    Collected collected{&connection, {}};
    auto* operation = source ? pa_context_get_source_info_by_name(connection.context(), name.c_str(),
                                                                  &collect<pa_source_info>, &collected)
                             : pa_context_get_sink_info_by_name(connection.context(), name.c_str(),
                                                                &collect<pa_sink_info>, &collected);
    if (!connection.wait(operation) || collected.items.empty()) return std::nullopt;
    return std::move(collected.items.front());
}

std::optional<ServerDefaults> serverDefaults(PulseConnection& connection,
                                            std::function<void(const ServerDefaults&)> heard = {}) {
    if (!connection.ensureConnected()) return std::nullopt;
    // Lives on this stack frame while the callback writes to it, which is why the function waits
    // before it returns.
    ServerQuery query{&connection, std::move(heard), std::nullopt};
    if (!connection.wait(pa_context_get_server_info(connection.context(), &serverInfo, &query))) return std::nullopt;
    return query.defaults;
}

// Volume and mute are offered for sinks only, so a source's ID is turned away here without asking
// the server.
std::optional<DeviceInfo> outputDevice(PulseConnection& connection, AudioObjectID id) {
    auto device = address(id);
    if (!device || device->isSource) return std::nullopt;
    return deviceByIndex(connection, *device);
}

}  // namespace

// Listeners and the last values they were told about. Touched only under the
// connection's lock: by the calls above from the caller's thread and by the
// server's events on the loop thread.
struct PulseAudioHardware::Watch {
    struct Listener {
        AudioObjectID object;
        AudioProperty property;
        std::function<void()> callback;
    };
    struct Controls {
        pa_cvolume volume;
        bool muted;
    };

    PulseConnection* connection = nullptr;
    std::map<ListenerID, Listener> listeners;
    // Counts up and is not reused, so an old ID cannot remove a later listener.
    ListenerID nextID = 1;
    std::optional<PulseConnection::SubscriptionID> subscription;
    // Every reading of the defaults on this connection, not only the answers
    // to change events: a listener hears a change from the newest of them.
    ServerDefaultsWatch defaults;
    // The values sawSink compares with. An entry is made by addListener and dropped when the sink
    // goes or the connection is renewed.
    std::map<std::uint32_t, Controls> controls;  // by sink index
    std::vector<PulseOperationHandle> pending;   // queries started by events

    void fire(AudioObjectID object, AudioProperty property) {
        // The callbacks are copied before the first one runs, because a callback may add or remove
        // listeners and so change the map being walked.
        std::vector<std::function<void()>> callbacks;
        for (const auto& [id, listener] : listeners) {
            if (listener.object == object && listener.property == property) callbacks.push_back(listener.callback);
        }
        for (const auto& callback : callbacks) callback();
    }

    void track(pa_operation* operation) {
        // Finished queries are dropped whenever a new one is added, which keeps the list from
        // growing with the number of events.
        std::erase_if(pending, [](const PulseOperationHandle& held) {
            return pa_operation_get_state(held.get()) != PA_OPERATION_RUNNING;
        });
        if (operation) pending.emplace_back(operation);
    }

    void cancelPending() {
        // A cancelled operation no longer calls its callback. This matters because those callbacks
        // hold a plain pointer to this Watch.
        for (const auto& held : pending) pa_operation_cancel(held.get());
        pending.clear();
    }

    void sawDefaults(const ServerDefaults& seen) {
        const auto changes = defaults.saw(seen);
        // The two defaults are told apart, so a listener for the output is not called when just
        // the input changed.
        if (changes.output) fire(audioSystemObject, AudioProperty::defaultOutput);
        if (changes.input) fire(audioSystemObject, AudioProperty::defaultInput);
    }

    // A direct read of the defaults, which the watch hears as well.
    std::optional<ServerDefaults> read() {
        return serverDefaults(*connection, [this](const ServerDefaults& seen) { sawDefaults(seen); });
    }

    void sawSink(const DeviceInfo& sink) {
        const Controls seen{sink.volume, sink.muted};
        // Both comparisons have to be made before the assignment to controls below, since this
        // iterator points at the very entry it overwrites.
        const auto previous = controls.find(sink.index);
        const bool known = previous != controls.end();
        // A change of one channel (the balance) is a change of the volume.
        const bool volumeChanged = !known || pa_cvolume_equal(&previous->second.volume, &seen.volume) == 0;
        const bool muteChanged = !known || previous->second.muted != seen.muted;
        controls[sink.index] = seen;
        if (volumeChanged) fire(sinkID(sink.index), AudioProperty::volume);
        if (muteChanged) fire(sinkID(sink.index), AudioProperty::mute);
    }

    void handle(const PulseConnection::Event& event) {
        // Everything known about the old connection is dropped, since indices and values may
        // differ on the new one. What changed meanwhile cannot be told, so all listeners are
        // called, whatever their object or property.
        if (event.reconnected) {
            cancelPending();
            defaults.forget();
            controls.clear();
            std::vector<std::function<void()>> callbacks;
            for (const auto& [id, listener] : listeners) callbacks.push_back(listener.callback);
            for (const auto& callback : callbacks) callback();
            return;
        }
        auto* context = connection->context();
        if (event.facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            // The event only says that something about the server changed, not what, so the
            // defaults are asked for and compared when the answer arrives. The handler must not
            // block for it, as it runs on the loop thread that delivers answers.
            track(pa_context_get_server_info(
                context,
                [](pa_context*, const pa_server_info* info, void* self) {
                    if (info) static_cast<Watch*>(self)->sawDefaults(defaultsOf(*info));
                },
                this));
            return;
        }
        if (event.facility != PA_SUBSCRIPTION_EVENT_SINK && event.facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
        if (event.type == PA_SUBSCRIPTION_EVENT_NEW || event.type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (event.type == PA_SUBSCRIPTION_EVENT_REMOVE && event.facility == PA_SUBSCRIPTION_EVENT_SINK) {
                // Erased before the listeners hear of the removal, so that the values of a gone
                // sink are not compared with those of a later one under the same index.
                controls.erase(event.index);
            }
            fire(audioSystemObject, AudioProperty::devices);
            return;
        }
        // Only sinks that addListener has recorded are asked about; changes of other sinks, and of
        // sources, end here without a query.
        if (event.facility == PA_SUBSCRIPTION_EVENT_SINK && controls.contains(event.index)) {
            track(pa_context_get_sink_info_by_index(
                context, event.index,
                [](pa_context*, const pa_sink_info* info, int eol, void* self) {
                    // The closing call with a nonzero eol carries no sink and is ignored. Nobody
                    // waits for this query, so there is no signal.
                    if (eol == 0 && info) static_cast<Watch*>(self)->sawSink(describe(*info));
                },
                this));
        }
    }
};

PulseAudioHardware::PulseAudioHardware(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)), watch_(std::make_shared<Watch>()) {
    // A plain pointer, valid because this object holds the shared connection.
    watch_->connection = connection_.get();
}

PulseAudioHardware::~PulseAudioHardware() {
    // The lock keeps the loop thread out while the watch is taken down. Pending queries and the
    // subscription both point to the Watch without owning it, so they have to be ended before it
    // is destroyed.
    PulseConnection::Lock lock(*connection_);
    watch_->cancelPending();
    watch_->listeners.clear();
    if (watch_->subscription) connection_->unsubscribe(*watch_->subscription);
}

std::optional<std::vector<AudioDeviceRecord>> PulseAudioHardware::devices() {
    PulseConnection::Lock lock(*connection_);
    auto sinks = listDevices(*connection_, false);
    if (!sinks) return std::nullopt;
    // If either list fails the whole call fails, so a caller does not mistake half a list for
    // devices having vanished.
    auto sources = listDevices(*connection_, true);
    if (!sources) return std::nullopt;
    std::vector<AudioDeviceRecord> records;
    for (const auto* list : {&*sinks, &*sources}) {
        for (const auto& device : *list) {
            // The index bound leaves room for the ID, which needs the index plus one, doubled,
            // plus the source bit: the largest index let through, 2^30 - 1, gives at most 2^31 +
            // 1.
            if (!isListed(device) || device.index >= (1u << 30)) continue;
            AudioDeviceRecord record;
            record.id = idOf(device);
            record.alive = true;
            record.canBeDefaultOutput = record.hasOutputStreams = !device.isSource;
            record.canBeDefaultInput = record.hasInputStreams = device.isSource;
            record.uid = device.name;
            record.name = device.description;
            if (device.bus) record.transportType = transportCode(*device.bus);
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::optional<AudioObjectID> PulseAudioHardware::defaultDevice(AudioScope scope) {
    PulseConnection::Lock lock(*connection_);
    const auto defaults = watch_->read();
    if (!defaults) return std::nullopt;
    const bool source = scope == AudioScope::input;
    // The server gives its defaults by name, so a second query is needed to find the index that
    // makes up the ID.
    auto device = deviceByName(*connection_, source, source ? defaults->source : defaults->sink);
    // A default that is hidden or a monitor is reported as no default at all.
    if (!device || !isListed(*device)) return std::nullopt;
    return idOf(*device);
}

bool PulseAudioHardware::canSetDefaultDevice(AudioScope) {
    PulseConnection::Lock lock(*connection_);
    return connection_->ensureConnected();
}

bool PulseAudioHardware::setDefaultDevice(AudioScope scope, AudioObjectID id) {
    PulseConnection::Lock lock(*connection_);
    auto target = address(id);
    // The ID's kind must fit the scope: a sink cannot become the default input.
    if (!target || target->isSource != (scope == AudioScope::input)) return false;
    // The server takes the new default by name, so the index is looked up first.
    auto device = deviceByIndex(*connection_, *target);
    if (!device) return false;
    Success result{connection_.get()};
    auto* operation =
        target->isSource
            ? pa_context_set_default_source(connection_->context(), device->name.c_str(), &succeeded, &result)
            : pa_context_set_default_sink(connection_->context(), device->name.c_str(), &succeeded, &result);
    // True means the server accepted the request; waitForDefaultDevice is there to see the change
    // take effect.
    return connection_->wait(operation) && result.success;
}

// Waits until the server reports the device as the default, for at most the given seconds. A
// device that is already the default is recognised from the first read.
bool PulseAudioHardware::waitForDefaultDevice(AudioScope scope, AudioObjectID id, double seconds) {
    PulseConnection::Lock lock(*connection_);
    auto target = address(id);
    if (!target || target->isSource != (scope == AudioScope::input)) return false;
    const auto device = deviceByIndex(*connection_, *target);
    if (!device) return false;
    // What the server's change events report, asked for on the loop thread;
    // the waiting thread tests it each time the loop wakes it.
    struct Seen {
        PulseConnection* connection;
        Watch* watch;
        bool source;
        std::optional<std::string> name;
        std::vector<PulseOperationHandle> pending;
    };
    Seen seen{connection_.get(), watch_.get(), target->isSource, std::nullopt, {}};
    // The lambda and its queries point to the local Seen, so both must be ended before this
    // function returns. Subscribing only to server events is enough, as changes of the defaults
    // are reported there.
    const auto subscription = connection_->subscribe(PA_SUBSCRIPTION_MASK_SERVER, [&seen](const PulseConnection::Event&) {
        auto* operation = pa_context_get_server_info(
            seen.connection->context(),
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* result = static_cast<Seen*>(data);
                if (info) {
                    const auto defaults = defaultsOf(*info);
                    result->name = result->source ? defaults.source : defaults.sink;
                    // Passed on to the watch too, so listeners hear of the change from this answer
                    // if it comes first.
                    result->watch->sawDefaults(defaults);
                }
                // Wakes the waiting thread even without information, so that it tests the name
                // again.
                result->connection->signal();
            },
            &seen);
        if (operation) seen.pending.emplace_back(operation);
    });
    // Asked once after subscribing, so that no change falls between.
    if (const auto defaults = watch_->read()) {
        // A name already present came from a change event during the calls above and is kept.
        if (!seen.name) seen.name = target->isSource ? defaults->source : defaults->sink;
    }
    // While no answer has come the name is empty, and an empty optional does not equal any string.
    const bool taken = connection_->waitFor([&] { return seen.name == device->name; }, seconds);
    // Unsubscribed first, so that no further query can be added to the list cancelled next.
    if (subscription) connection_->unsubscribe(*subscription);
    for (const auto& operation : seen.pending) pa_operation_cancel(operation.get());
    return taken;
}

std::optional<std::string> PulseAudioHardware::uid(AudioObjectID id) {
    PulseConnection::Lock lock(*connection_);
    auto target = address(id);
    if (!target) return std::nullopt;
    auto device = deviceByIndex(*connection_, *target);
    if (!device) return std::nullopt;
    // The same string that devices() gives as the record's uid.
    return device->name;
}

std::optional<std::string> PulseAudioHardware::name(AudioObjectID id) {
    PulseConnection::Lock lock(*connection_);
    auto target = address(id);
    if (!target) return std::nullopt;
    auto device = deviceByIndex(*connection_, *target);
    if (!device) return std::nullopt;
    return device->description;
}

std::optional<std::uint32_t> PulseAudioHardware::transportType(AudioObjectID id) {
    PulseConnection::Lock lock(*connection_);
    auto target = address(id);
    if (!target) return std::nullopt;
    auto device = deviceByIndex(*connection_, *target);
    if (!device || !device->bus) return std::nullopt;
    return transportCode(*device->bus);
}

// The kind of control makes no difference: a listed output that still exists has both volume and
// mute, and a source has neither here.
bool PulseAudioHardware::hasControl(AudioObjectID id, AudioControl) {
    PulseConnection::Lock lock(*connection_);
    return outputDevice(*connection_, id).has_value();
}

std::optional<bool> PulseAudioHardware::isControlSettable(AudioObjectID id, AudioControl) {
    PulseConnection::Lock lock(*connection_);
    if (!outputDevice(*connection_, id)) return std::nullopt;
    // The server scales in software what the hardware cannot: every output
    // takes a volume and a mute.
    return true;
}

std::optional<float> PulseAudioHardware::volume(AudioObjectID id) {
    PulseConnection::Lock lock(*connection_);
    auto device = outputDevice(*connection_, id);
    if (!device || !pa_cvolume_valid(&device->volume)) return std::nullopt;
    // The loudest channel stands for the device, matching setVolume: with channels at 0.8 and 0.4
    // this gives 0.8.
    return static_cast<float>(levelOf(pa_cvolume_max(&device->volume)));
}

std::optional<std::vector<double>> PulseAudioHardware::channelVolumes(AudioObjectID id) {
    PulseConnection::Lock lock(*connection_);
    auto device = outputDevice(*connection_, id);
    if (!device || !pa_cvolume_valid(&device->volume)) return std::nullopt;
    std::vector<double> levels;
    // The values array has a fixed size; only the first `channels` entries mean anything.
    for (std::uint8_t channel = 0; channel < device->volume.channels; ++channel) {
        levels.push_back(levelOf(device->volume.values[channel]));
    }
    return levels;
}

std::optional<std::uint32_t> PulseAudioHardware::mute(AudioObjectID id) {
    PulseConnection::Lock lock(*connection_);
    auto device = outputDevice(*connection_, id);
    if (!device) return std::nullopt;
    return device->muted ? 1u : 0u;
}

bool PulseAudioHardware::setVolume(AudioObjectID id, float volume) {
    // Refuses NaN and infinity before rawVolume would have to convert them.
    if (!std::isfinite(volume)) return false;
    PulseConnection::Lock lock(*connection_);
    auto device = outputDevice(*connection_, id);
    if (!device || !pa_cvolume_valid(&device->volume)) return false;
    // The channels move together: the loudest gets the level, the others
    // keep their share of it.
    pa_cvolume target = device->volume;
    // With channels at 0.8 and 0.4, a new level of 0.4 gives 0.4 and 0.2. If all channels are at
    // zero there are no shares to keep, and all get the level.
    pa_cvolume_scale(&target, rawVolume(volume));
    Success result{connection_.get()};
    auto* operation =
        pa_context_set_sink_volume_by_index(connection_->context(), device->index, &target, &succeeded, &result);
    return connection_->wait(operation) && result.success;
}

bool PulseAudioHardware::setChannelVolumes(AudioObjectID id, const std::vector<double>& volumes) {
    if (std::ranges::any_of(volumes, [](double level) { return !std::isfinite(level); })) return false;
    PulseConnection::Lock lock(*connection_);
    auto device = outputDevice(*connection_, id);
    // The count must match the device's channels exactly. An empty list fails here as well,
    // because a valid volume has at least one channel.
    if (!device || !pa_cvolume_valid(&device->volume) || volumes.size() != device->volume.channels) return false;
    pa_cvolume target = device->volume;
    for (std::size_t channel = 0; channel < volumes.size(); ++channel) target.values[channel] = rawVolume(volumes[channel]);
    Success result{connection_.get()};
    auto* operation =
        pa_context_set_sink_volume_by_index(connection_->context(), device->index, &target, &succeeded, &result);
    return connection_->wait(operation) && result.success;
}

bool PulseAudioHardware::setMute(AudioObjectID id, std::uint32_t mute) {
    PulseConnection::Lock lock(*connection_);
    auto device = outputDevice(*connection_, id);
    if (!device) return false;
    Success result{connection_.get()};
    // Any nonzero value mutes.
    auto* operation = pa_context_set_sink_mute_by_index(connection_->context(), device->index, mute != 0 ? 1 : 0,
                                                        &succeeded, &result);
    return connection_->wait(operation) && result.success;
}

std::optional<AudioHardware::ListenerID> PulseAudioHardware::addListener(AudioObjectID object, AudioProperty property,
                                                                         std::function<void()> callback) {
    PulseConnection::Lock lock(*connection_);
    const bool onSystem = property == AudioProperty::devices || property == AudioProperty::defaultOutput ||
                          property == AudioProperty::defaultInput;
    // The device list and the defaults belong to the system object, and the other properties to a
    // single output; a mixed pair is refused.
    if (onSystem != (object == audioSystemObject)) return std::nullopt;
    // Subscribed before the value is read, so that no change falls between.
    if (!watch_->subscription) {
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        if (!connection_->ensureConnected()) return std::nullopt;
        // One subscription serves all listeners and lasts until the destructor. It holds the Watch
        // by plain pointer, which the destructor allows for by unsubscribing.
        watch_->subscription = connection_->subscribe(
            mask, [watch = watch_.get()](const PulseConnection::Event& event) { watch->handle(event); });
        if (!watch_->subscription) return std::nullopt;
    }
    // What the listener is told about changes of: its value now.
    if (property == AudioProperty::defaultOutput || property == AudioProperty::defaultInput) {
        // A reading already held will do. The listener is stored only further down, so this read
        // cannot call it. The device list needs no such start value, as any added or removed
        // device is announced.
        if (!watch_->defaults.last() && !watch_->read()) return std::nullopt;
    } else if (!onSystem) {
        auto device = outputDevice(*connection_, object);
        if (!device) return std::nullopt;
        // An existing entry must stay as it is. Say it holds "not muted", the sink has just been
        // muted and the answer is on its way: storing "muted" here would make sawSink find no
        // difference, and earlier listeners would miss the change.
        if (!watch_->controls.contains(device->index)) {
            watch_->controls[device->index] = Watch::Controls{device->volume, device->muted};
        }
    }
    const auto id = watch_->nextID++;
    watch_->listeners[id] = Watch::Listener{object, property, std::move(callback)};
    return id;
}

void PulseAudioHardware::removeListener(ListenerID id) {
    PulseConnection::Lock lock(*connection_);
    // An unknown ID is ignored. The subscription and the recorded values stay for other and later
    // listeners.
    watch_->listeners.erase(id);
}

}  // namespace orvia
