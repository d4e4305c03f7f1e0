/*
 * Records what programs play through the PulseAudio server, and tells which processes are playing.
 * A capture subscribes to sink-input events, lists the inputs already there, and for each wanted
 * one looks up its sink and opens a record stream on that sink's monitor, narrowed to the one
 * input. The samples collect per player until `mix` adds them into one 48 kHz stereo buffer and
 * posts it to the caller's queue. Server callbacks and the owner's calls share this state under
 * the connection's lock. The handle given to the caller stops the capture when it is destroyed.
 */
#include "platform/pulse/pulse_audio_capture.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <utility>

#include "platform/posix/process_lineage.hpp"

namespace orvia {

namespace {

constexpr std::uint32_t captureRate = 48'000;
constexpr std::uint8_t captureChannels = 2;
// Two 4-byte floats make 8 bytes, so a 10 ms fragment is 480 frames or 3840 bytes.
constexpr std::size_t captureBytesPerFrame = sizeof(float) * captureChannels;
// What the server hands over at a time: 10 ms.
constexpr std::uint32_t fragmentBytes = captureRate / 100 * captureBytesPerFrame;
// How long the mix waits for a player that has fallen silent before the
// others go on without it: 100 ms.
constexpr std::size_t holdFrames = captureRate / 10;
constexpr const char* serverUnavailable = "The audio server is not available.";
constexpr const char* serverGone = "The audio server closed the connection.";

// The whole text must be one positive number that fits 32 bits: "1234" gives 1234, while "1234x",
// "0", "-5" and "99999999999" give none.
std::optional<std::int32_t> number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value <= 0) return std::nullopt;
    return value;
}

// What the capture needs of one sink input.
struct InputInfo {
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::optional<std::int32_t> processID;
    bool hidden = false;
    bool corked = false;
};

// Copies what is needed, since the server's info is valid only during the callback that receives
// it.
InputInfo describe(const pa_sink_input_info& info) {
    InputInfo input;
    input.index = info.index;
    input.sink = info.sink;
    input.processID = number(pulseProperty(info.proplist, PA_PROP_APPLICATION_PROCESS_ID));
    input.hidden = PulseConnection::isHidden(info.proplist);
    input.corked = info.corked != 0;
    return input;
}

// One capture: a monitor stream per matching sink input, mixed into one
// stream of buffers. All of it is used under the connection's lock.
class PulseCaptureStream final : public AudioCaptureStream, public std::enable_shared_from_this<PulseCaptureStream> {
public:
    PulseCaptureStream(std::shared_ptr<PulseConnection> connection, AudioCaptureTarget target,
                       AudioCaptureOutput output)
        : connection_(std::move(connection)), target_(std::move(target)), output_(std::move(output)) {}
    // Stopped by its owner before it goes (it may go on the loop's thread,
    // where the lock cannot be taken).

    // Under the lock.
    void begin() {
        // A weak reference, so the subscription does not keep the capture alive.
        std::weak_ptr<PulseCaptureStream> weak = weak_from_this();
        // Subscribed before the list is asked for: a player that starts in between is then
        // reported by the event, the list or both, and the `contains` checks keep it to one
        // monitor. The other way round it could be missed.
        subscription_ = connection_->subscribe(PA_SUBSCRIPTION_MASK_SINK_INPUT, [weak](const PulseConnection::Event& event) {
            if (auto self = weak.lock()) self->changed(event);
        });
        if (!subscription_) throw std::runtime_error(serverUnavailable);
        auto* ref = new Ref{shared_from_this(), PA_INVALID_INDEX};
        pa_operation* operation =
            pa_context_get_sink_input_info_list(connection_->context(), &PulseCaptureStream::inputFound, ref);
        if (!operation) {
            delete ref;
            throw std::runtime_error(pa_strerror(pa_context_errno(connection_->context())));
        }
        // Waits for the list of inputs only. The sink queries started from it are not waited for,
        // so streams may connect after the capture has been handed out.
        connection_->wait(operation);
    }

    // May be called more than once; later calls find `stopped_` set and return. `startCapture`
    // calls it with the lock already held, so the lock has to be one its holder can take again.
    void stop() override {
        PulseConnection::Lock lock(*connection_);
        if (stopped_) return;
        // Queries still under way hold their own reference to the capture; their callbacks see
        // this flag and open nothing more.
        stopped_ = true;
        if (subscription_) connection_->unsubscribe(*subscription_);
        for (auto& [index, monitor] : monitors_) release(*monitor);
        monitors_.clear();
    }

private:
    // The stream's callbacks get a raw pointer to this object, so it is kept on the heap and its
    // address stays the same when its owner moves into the map.
    struct Monitor {
        PulseCaptureStream* owner = nullptr;
        std::uint32_t input = PA_INVALID_INDEX;
        PulseStreamHandle stream;
        // Interleaved stereo samples received but not yet mixed; whole frames only.
        std::vector<float> pending;
        // No more samples will come. The entry stays until `mix` has used up `pending`.
        bool dead = false;
    };
    // Keeps the capture alive while a query runs.
    struct Ref {
        std::shared_ptr<PulseCaptureStream> self;
        std::uint32_t input;
    };

    static void release(Monitor& monitor) {
        if (!monitor.stream) return;
        // The callbacks go before the disconnect, so that none runs later with a pointer to a
        // monitor already erased.
        pa_stream_set_read_callback(monitor.stream.get(), nullptr, nullptr);
        pa_stream_set_state_callback(monitor.stream.get(), nullptr, nullptr);
        pa_stream_disconnect(monitor.stream.get());
        monitor.dead = true;
    }

    void changed(const PulseConnection::Event& event) {
        if (stopped_) return;
        // After a reconnect the monitor streams of the old connection are gone, so the capture
        // ends instead of carrying on. `failed_` keeps the owner from being told twice.
        if (event.reconnected) {
            // Posted with a copy of the callback, so it runs on the owner's queue and does not
            // need this object to be alive.
            if (!failed_) output_.queue->post([onStop = output_.onStop] { onStop(serverGone); });
            failed_ = true;
            return;
        }
        const unsigned type = event.type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (auto found = monitors_.find(event.index); found != monitors_.end()) {
                release(*found->second);
                // Hands on the finished player's remaining samples, or erases its entry if there
                // are none. With that player no longer counted as live, the others may go ahead
                // too.
                mix();
            }
        } else if (type == PA_SUBSCRIPTION_EVENT_NEW && !monitors_.contains(event.index)) {
            auto* ref = new Ref{shared_from_this(), PA_INVALID_INDEX};
            pa_operation* operation = pa_context_get_sink_input_info(connection_->context(), event.index,
                                                                     &PulseCaptureStream::inputFound, ref);
            if (operation) {
                pa_operation_unref(operation);
            } else {
                delete ref;
            }
        }
    }

    // Without a set of process IDs, everything is wanted but the sound of this very process. With
    // one, a match on any process in the player's lineage is enough, so sound from a helper
    // process counts for the program that started it. Corked inputs are not turned away: a paused
    // player has its monitor ready when it resumes.
    bool wanted(const InputInfo& input) const {
        if (input.hidden || !input.processID) return false;
        if (!target_.processIDs) return *input.processID != static_cast<std::int32_t>(::getpid());
        const auto lineage = processLineage(*input.processID);
        return std::any_of(lineage.begin(), lineage.end(),
                           [&](std::int32_t pid) { return target_.processIDs->contains(pid); });
    }

    static void inputFound(pa_context* context, const pa_sink_input_info* info, int eol, void* data) {
        auto* ref = static_cast<Ref*>(data);
        // Called once per input and then once more with a nonzero `eol` and no info, at the end of
        // the list or on an error.
        if (eol != 0) {
            ref->self->connection_->signal();
            delete ref;
            return;
        }
        auto& self = *ref->self;
        const InputInfo input = describe(*info);
        if (self.stopped_ || self.monitors_.contains(input.index) || !self.wanted(input)) return;
        // The monitor stream records from the monitor of the input's sink.
        auto* sinkRef = new Ref{ref->self, input.index};
        pa_operation* operation =
            pa_context_get_sink_info_by_index(context, input.sink, &PulseCaptureStream::sinkFound, sinkRef);
        if (operation) {
            pa_operation_unref(operation);
        } else {
            delete sinkRef;
        }
    }

    static void sinkFound(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* ref = static_cast<Ref*>(data);
        if (eol != 0) {
            delete ref;
            return;
        }
        auto& self = *ref->self;
        // Checked again because the capture may have stopped, or another query may have added this
        // input, while the sink was being looked up.
        if (self.stopped_ || self.monitors_.contains(ref->input)) return;
        if (PulseConnection::isHidden(info->proplist)) return;
        self.connectMonitor(ref->input, info->monitor_source);
    }

    // A stream that cannot be made or connected is left out without an error; the other players
    // are still captured.
    void connectMonitor(std::uint32_t input, std::uint32_t monitorSource) {
        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, captureRate, captureChannels};
        PulseProplistHandle properties(pa_proplist_new());
        pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, "Orvia audio capture");
        // Marks the capture's own stream with the property that stands for hidden objects.
        pa_proplist_sets(properties.get(), PulseConnection::hiddenDeviceProperty, "1");
        PulseStreamHandle stream(
            pa_stream_new_with_proplist(connection_->context(), "Orvia audio capture", &sampleFormat, nullptr,
                                        properties.get()));
        if (!stream) return;
        auto monitor = std::make_unique<Monitor>();
        monitor->owner = this;
        monitor->input = input;
        // Has to be set before the stream is connected. It narrows the recording to this one
        // input; without it the monitor source would deliver everything the sink plays.
        pa_stream_set_monitor_stream(stream.get(), input);
        pa_stream_set_read_callback(stream.get(), &PulseCaptureStream::readable, monitor.get());
        pa_stream_set_state_callback(stream.get(), &PulseCaptureStream::stateChanged, monitor.get());
        // The value -1 leaves a field to the server; only the last one, the fragment size, is
        // chosen here.
        const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                        fragmentBytes};
        const std::string device = std::to_string(monitorSource);
        if (pa_stream_connect_record(stream.get(), device.c_str(), &attributes,
                                     static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) <
            0) {
            // The monitor is destroyed on return, so the stream must not keep callbacks that point
            // to it.
            pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
            pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
            return;
        }
        monitor->stream = std::move(stream);
        // A stale entry for a reused index goes first.
        monitors_[input] = std::move(monitor);
    }

    static void stateChanged(pa_stream* stream, void* data) {
        auto* monitor = static_cast<Monitor*>(data);
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // A dead stream delivers nothing more, but the samples it left in `pending` are still
            // played out by later mixes.
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            monitor->dead = true;
        }
    }

    static void readable(pa_stream* stream, std::size_t, void* data) {
        auto* monitor = static_cast<Monitor*>(data);
        const void* bytes = nullptr;
        std::size_t length = 0;
        // A peek with length 0 means there is nothing to read, and then nothing may be dropped
        // either.
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
            // A null pointer with a length is a hole in the recording: it adds no samples, yet it
            // has to be dropped to get past it.
            if (bytes) {
                // Rounds down to whole frames: 7 floats would count as 6, so left and right never
                // change places.
                const auto count = length / sizeof(float) / captureChannels * captureChannels;
                const auto old = monitor->pending.size();
                monitor->pending.resize(old + count);
                std::memcpy(monitor->pending.data() + old, bytes, count * sizeof(float));
            }
            pa_stream_drop(stream);
        }
        monitor->owner->mix();
    }

    // Hands on what every live player has delivered; a player that lags by
    // more than the hold is treated as silent.
    void mix() {
        if (stopped_) return;
        // SIZE_MAX stands for "no live player seen yet".
        std::size_t fewest = SIZE_MAX;
        std::size_t most = 0;
        for (auto found = monitors_.begin(); found != monitors_.end();) {
            auto& monitor = *found->second;
            if (monitor.dead && monitor.pending.empty()) {
                found = monitors_.erase(found);
                continue;
            }
            const std::size_t frames = monitor.pending.size() / captureChannels;
            // Finished players do not hold the others back; they only add what they have left.
            if (!monitor.dead) fewest = std::min(fewest, frames);
            most = std::max(most, frames);
            ++found;
        }
        if (fewest == SIZE_MAX) fewest = most;  // only finished players are left
        // With 960 frames from one player and 480 from another, 480 are mixed and the first keeps
        // 480. If the second delivers nothing, the first is held until it has 4800 frames, which
        // then go out as one block with the second silent.
        const std::size_t frames = most >= holdFrames ? most : fewest;
        if (frames == 0) return;
        AudioBuffer buffer{captureRate, captureChannels, std::vector<float>(frames * captureChannels, 0.0f)};
        for (auto& [index, monitor] : monitors_) {
            // A player with fewer samples than the buffer adds what it has; the rest of its share
            // stays at the zeros the buffer began with.
            const std::size_t take = std::min(monitor->pending.size(), buffer.samples.size());
            for (std::size_t i = 0; i < take; ++i) buffer.samples[i] += monitor->pending[i];
            monitor->pending.erase(monitor->pending.begin(), monitor->pending.begin() + static_cast<std::ptrdiff_t>(take));
        }
        // The buffer moves into the task, so the receiver's work runs on its own queue and not in
        // the server's callback.
        output_.queue->post([onBuffer = output_.onBuffer, buffer = std::move(buffer)]() mutable {
            onBuffer(std::move(buffer));
        });
    }

    std::shared_ptr<PulseConnection> connection_;
    AudioCaptureTarget target_;
    AudioCaptureOutput output_;
    std::optional<PulseConnection::SubscriptionID> subscription_;
    std::map<std::uint32_t, std::unique_ptr<Monitor>> monitors_;
    bool stopped_ = false;
    bool failed_ = false;
};

struct InputList {
    std::vector<InputInfo> inputs;
};

void collectInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    if (eol == 0) static_cast<InputList*>(data)->inputs.push_back(describe(*info));
}

}  // namespace

PulseAudioCapture::PulseAudioCapture(std::shared_ptr<PulseConnection> connection, ApplicationList applications,
                                     std::optional<std::string> ownBundleIdentifier)
    : connection_(std::move(connection)),
      applications_(std::move(applications)),
      ownBundleIdentifier_(std::move(ownBundleIdentifier)) {}

std::vector<RunningApplication> PulseAudioCapture::runningApplications() {
    return applications_ ? applications_() : std::vector<RunningApplication>{};
}

// None means the server could not be asked; an empty list means nothing is playing. A process with
// two open inputs appears twice.
std::optional<std::vector<OutputProcess>> PulseAudioCapture::outputProcesses() {
    InputList list;
    {
        // The lock covers only the query. The lineages are looked up after it is released, so that
        // work does not hold up the connection.
        PulseConnection::Lock lock(*connection_);
        if (!connection_->ensureConnected()) return std::nullopt;
        pa_operation* operation = pa_context_get_sink_input_info_list(connection_->context(), &collectInput, &list);
        if (!operation || !connection_->wait(operation)) return std::nullopt;
    }
    std::vector<OutputProcess> processes;
    for (const auto& input : list.inputs) {
        // Corked inputs are paused, so they do not count as playing.
        if (input.corked || input.hidden || !input.processID) continue;
        OutputProcess process;
        process.processID = *input.processID;
        process.pids = processLineage(*input.processID);
        processes.push_back(std::move(process));
    }
    return processes;
}

std::unique_ptr<AudioCaptureStream> PulseAudioCapture::startCapture(const AudioCaptureTarget& target,
                                                                    AudioCaptureOutput output) {
    auto stream = std::make_shared<PulseCaptureStream>(connection_, target, std::move(output));
    {
        PulseConnection::Lock lock(*connection_);
        if (!connection_->ensureConnected()) throw std::runtime_error(serverUnavailable);
        try {
            stream->begin();
        } catch (...) {
            // No handle exists yet, so the subscription and any streams already opened are undone
            // here.
            stream->stop();
            throw;
        }
    }
    // The handle stops the capture when it goes.
    struct Handle final : AudioCaptureStream {
        std::shared_ptr<PulseCaptureStream> stream;
        ~Handle() override { stream->stop(); }
        void stop() override { stream->stop(); }
    };
    auto handle = std::make_unique<Handle>();
    handle->stream = std::move(stream);
    return handle;
}

}  // namespace orvia
