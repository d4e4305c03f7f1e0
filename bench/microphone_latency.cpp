// The phone microphone's path on this computer, beside the path a program
// would take without the host: from a packet handed over to its first sample
// readable by a recorder, the markers that never arrive, and the CPU time per
// second of audio.
//
// Ours: packets handed to the host microphone, played by the virtual input.
// Reference: the same packets written to `pacat --latency-msec=20` playing
// into a null sink, read back from the sink's monitor. Both run on one
// private server (PulseAudio, then PipeWire), in alternating rounds; a recorder reads each in
// 5 ms fragments, as a call would. Packets of silence go out every 20 ms from
// the moment the input is attached (ours) or the player started (reference),
// and every tenth carries a step to 0.5 whose arrival the recorder times; a
// marker not heard before the next one goes out is lost. Run on two cores:
//   taskset -c 6,7 build/bench/bench_microphone_latency
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pulse/simple.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/measures.hpp"
#include "platform/pulse/microphone_plugin_host.hpp"
#include "platform/pulse/pulse_microphone_audio_system.hpp"
#include "services/microphone/core_audio_microphone_device.hpp"
#include "services/microphone/host_microphone_service.hpp"
#include "testing/child_process.hpp"
#include "testing/private_audio_server.hpp"

namespace orvia {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t packetFrames = 960;
constexpr int markerEvery = 10;
constexpr std::size_t fragmentFrames = 240;  // 5 ms
constexpr const char* referenceSink = "reference";

std::shared_ptr<CoreAudioMicrophoneDevice> virtualDevice(const testing::PrivateAudioServer& pulse,
                                                         const std::filesystem::path& storage) {
    auto connection = PulseConnection::connect(pulse.server(), "Orvia bench");
    auto plugin = MicrophonePlugInHost::load(ORVIA_DRIVER_BUILD_DIR, storage);
    auto system = std::make_shared<PulseMicrophoneAudioSystem>(connection, plugin);
    return std::make_shared<CoreAudioMicrophoneDevice>(system);
}

// CPU seconds (user + system) a process has used so far.
double childSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);
        if (index == 15) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A player of raw stereo float packets: pacat reading a fifo, into `sink`.
class ReferencePlayer {
public:
    ReferencePlayer(const testing::PrivateAudioServer& pulse, const std::string& sink)
        : folder_(std::filesystem::temp_directory_path() / ("orvia-bench-mic-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        const auto fifo = folder_ / "player";
        ::mkfifo(fifo.c_str(), 0600);
        player_ = std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"sh", "-c",
                                     "exec pacat --client-name=orvia-reference --playback --raw --format=float32le --rate=48000 --channels=2 "
                                     "--latency-msec=20 --device=" + sink + " < '" + fifo.string() + "'"},
            pulse.environment());
        writer_ = ::open(fifo.c_str(), O_WRONLY);
        // Room for one packet, so that no backlog builds up in the pipe.
        if (writer_ >= 0) ::fcntl(writer_, F_SETPIPE_SZ, 8192);
        // Started once its stream plays.
        testing::waitUntil(
            [&] { return pulse.pactl({"list", "sink-inputs"}).find("orvia-reference") != std::string::npos; }, 10);
    }
    ~ReferencePlayer() {
        if (writer_ >= 0) ::close(writer_);
        player_->stop();
        std::filesystem::remove_all(folder_);
    }
    bool ready() const { return writer_ >= 0; }
    void play(const Bytes& samples) { [[maybe_unused]] auto written = ::write(writer_, samples.data(), samples.size()); }
    pid_t pid() const { return player_->pid(); }

private:
    std::filesystem::path folder_;
    std::unique_ptr<testing::ChildProcess> player_;
    int writer_ = -1;
};

// The times at which a recording of `device` turns loud, while it runs.
class Recorder {
public:
    Recorder(const std::string& server, const std::string& device) {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48'000, 2};
        const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                        static_cast<std::uint32_t>(fragmentFrames * 8)};
        int error = 0;
        simple_ = pa_simple_new(server.c_str(), "Orvia bench", PA_STREAM_RECORD, device.c_str(), "recording", &format,
                                nullptr, &attributes, &error);
        if (simple_) thread_ = std::thread([this] { run(); });
    }
    ~Recorder() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (simple_) pa_simple_free(simple_);
    }
    bool ready() const { return simple_ != nullptr; }
    std::vector<Clock::time_point> rises() {
        std::lock_guard guard(lock_);
        return rises_;
    }

private:
    void run() {
        std::vector<float> fragment(fragmentFrames * 2);
        bool high = false;
        while (running_) {
            if (pa_simple_read(simple_, fragment.data(), fragment.size() * sizeof(float), nullptr) < 0) return;
            const auto now = Clock::now();
            const bool heard = std::any_of(fragment.begin(), fragment.end(), [](float s) { return s > 0.25f; });
            if (heard && !high) {
                std::lock_guard guard(lock_);
                rises_.push_back(now);
            }
            high = heard;
        }
    }

    pa_simple* simple_ = nullptr;
    std::atomic<bool> running_{true};
    std::mutex lock_;
    std::vector<Clock::time_point> rises_;
    std::thread thread_;
};

struct Round {
    std::vector<double> latencies;  // milliseconds, of the markers heard
    int sent = 0;
    int lost = 0;
    std::vector<int> lostPackets;  // the sequence numbers of the lost markers
};

// Sends `packets` packets through `deliver` every 20 ms and matches each
// marker with the first rise heard before the next marker went out.
Round paced(int packets, Recorder& recorder, const std::function<void(int, const Bytes&)>& deliver) {
    Bytes silence(packetFrames * 8, 0);
    Bytes marker(packetFrames * 8);
    for (std::size_t i = 0; i < packetFrames * 2; ++i) reinterpret_cast<float*>(marker.data())[i] = 0.5f;
    std::vector<std::pair<int, Clock::time_point>> markers;
    const auto begin = Clock::now();
    for (int sequence = 1; sequence <= packets; ++sequence) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(20) * sequence);
        const bool isMarker = sequence % markerEvery == 0;
        deliver(sequence, isMarker ? marker : silence);
        if (isMarker) markers.emplace_back(sequence, Clock::now());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto rises = recorder.rises();
    Round round;
    for (std::size_t index = 0; index < markers.size(); ++index) {
        const auto sent = markers[index].second;
        const auto next = index + 1 < markers.size() ? markers[index + 1].second : Clock::time_point::max();
        const auto rise = std::find_if(rises.begin(), rises.end(), [&](auto t) { return t >= sent && t < next; });
        ++round.sent;
        if (rise == rises.end()) {
            ++round.lost;
            round.lostPackets.push_back(markers[index].first);
        } else {
            round.latencies.push_back(std::chrono::duration<double, std::milli>(*rise - sent).count());
        }
    }
    return round;
}

Round oursRound(testing::PrivateAudioServer& pulse, int packets) {
    const auto storage = std::filesystem::temp_directory_path() / "orvia-bench-microphone.json";
    HostMicrophoneService microphone(virtualDevice(pulse, storage));
    const Uuid stream = Uuid::random();
    microphone.start(stream);
    Recorder recorder(pulse.server(), CoreAudioMicrophoneDevice::virtualDeviceUID);
    Round round;
    if (recorder.ready()) {
        round = paced(packets, recorder, [&](int sequence, const Bytes& samples) {
            microphone.receive(AudioPacket(stream, static_cast<std::uint64_t>(sequence), samples), nullptr);
        });
    }
    microphone.stop(true);
    std::filesystem::remove(storage);
    return round;
}

Round referenceRound(testing::PrivateAudioServer& pulse, int packets) {
    ReferencePlayer player(pulse, referenceSink);
    Recorder recorder(pulse.server(), std::string(referenceSink) + ".monitor");
    if (!player.ready() || !recorder.ready()) return {};
    return paced(packets, recorder, [&](int, const Bytes& samples) { player.play(samples); });
}

std::string listed(const std::vector<int>& values) {
    std::string text;
    for (int value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
    return text.empty() ? "none" : text;
}

void microphoneLatency(benchmark::State& state) {
    const int packets = static_cast<int>(state.range(0));
    const int rounds = static_cast<int>(state.range(1));
    const auto kind = static_cast<testing::AudioServerKind>(state.range(2));
    state.SetLabel(testing::audioServerName(kind));
    auto server = testing::PrivateAudioServer::start(kind);
    auto& pulse = *server;
    pulse.addDevice({referenceSink, "Reference", false});
    std::vector<double> ours, reference, p50Ratios, p99Ratios;
    int oursSent = 0, oursLost = 0, referenceSent = 0, referenceLost = 0;
    for (auto _ : state) {
        for (int index = 0; index < rounds; ++index) {
            // Alternating which goes first, so that neither always follows
            // the other's load.
            Round mine, theirs;
            if (index % 2 == 0) {
                mine = oursRound(pulse, packets);
                theirs = referenceRound(pulse, packets);
            } else {
                theirs = referenceRound(pulse, packets);
                mine = oursRound(pulse, packets);
            }
            if (!mine.lostPackets.empty() || !theirs.lostPackets.empty()) {
                std::fprintf(stderr, "round %d: markers lost, ours at packets %s, reference at packets %s\n", index,
                             listed(mine.lostPackets).c_str(), listed(theirs.lostPackets).c_str());
            }
            oursSent += mine.sent;
            oursLost += mine.lost;
            referenceSent += theirs.sent;
            referenceLost += theirs.lost;
            const double p50 = percentile(mine.latencies, 0.50), p99 = percentile(mine.latencies, 0.99);
            const double r50 = percentile(theirs.latencies, 0.50), r99 = percentile(theirs.latencies, 0.99);
            std::fprintf(stderr, "round %d: ours p50 %.1f p99 %.1f ms, reference p50 %.1f p99 %.1f ms\n", index, p50,
                         p99, r50, r99);
            if (r50 > 0) p50Ratios.push_back(p50 / r50);
            if (r99 > 0) p99Ratios.push_back(p99 / r99);
            ours.insert(ours.end(), mine.latencies.begin(), mine.latencies.end());
            reference.insert(reference.end(), theirs.latencies.begin(), theirs.latencies.end());
        }
    }
    state.counters["markers_sent"] = oursSent;
    state.counters["markers_lost"] = oursLost;
    state.counters["reference_markers_sent"] = referenceSent;
    state.counters["reference_markers_lost"] = referenceLost;
    state.counters["latency_p50_ms"] = percentile(ours, 0.50);
    state.counters["latency_p99_ms"] = percentile(ours, 0.99);
    state.counters["reference_p50_ms"] = percentile(reference, 0.50);
    state.counters["reference_p99_ms"] = percentile(reference, 0.99);
    state.counters["ratio_p50"] = percentile(ours, 0.50) / std::max(percentile(reference, 0.50), 1e-9);
    state.counters["ratio_p99"] = percentile(ours, 0.99) / std::max(percentile(reference, 0.99), 1e-9);
    // The spread of the per-round ratios.
    state.counters["ratio_p50_min"] = percentile(p50Ratios, 0.0);
    state.counters["ratio_p50_max"] = percentile(p50Ratios, 1.0);
    state.counters["ratio_p99_min"] = percentile(p99Ratios, 0.0);
    state.counters["ratio_p99_max"] = percentile(p99Ratios, 1.0);
}

// The CPU time per second of audio: the host's (the host microphone, the
// device, the plug-in's IO cycle and the thread that writes its source) against
// pacat's playing the same audio into a null sink, while parec (not counted)
// records each.
void microphoneCPU(benchmark::State& state) {
    const int packets = static_cast<int>(state.range(0));
    const auto kind = static_cast<testing::AudioServerKind>(state.range(1));
    state.SetLabel(testing::audioServerName(kind));
    auto server = testing::PrivateAudioServer::start(kind);
    auto& pulse = *server;
    pulse.addDevice({referenceSink, "Reference", false});
    Bytes samples(packetFrames * 8);
    for (std::size_t i = 0; i < packetFrames * 2; ++i) {
        reinterpret_cast<float*>(samples.data())[i] = 0.25f * static_cast<float>(i % 96) / 96.0f;
    }
    const auto record = [&](const std::string& device) {
        return std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"sh", "-c",
                                     "exec parec --device=" + device +
                                         " --format=float32le --rate=48000 --channels=2 > /dev/null"},
            pulse.environment());
    };
    const auto pace = [&](const std::function<void(int)>& deliver) {
        const auto begin = Clock::now();
        for (int sequence = 1; sequence <= packets; ++sequence) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(20) * sequence);
            deliver(sequence);
        }
    };
    const double audioSeconds = static_cast<double>(packets) * 0.020;
    for (auto _ : state) {
        double ours = 0, reference = 0;
        {
            const auto storage = std::filesystem::temp_directory_path() / "orvia-bench-microphone-cpu.json";
            HostMicrophoneService microphone(virtualDevice(pulse, storage));
            const Uuid stream = Uuid::random();
            microphone.start(stream);
            auto recorder = record(CoreAudioMicrophoneDevice::virtualDeviceUID);
            const double before = processSeconds();
            pace([&](int sequence) {
                microphone.receive(AudioPacket(stream, static_cast<std::uint64_t>(sequence), samples), nullptr);
            });
            ours = processSeconds() - before;
            recorder->stop();
            microphone.stop(true);
            std::filesystem::remove(storage);
        }
        {
            ReferencePlayer player(pulse, referenceSink);
            auto recorder = record(std::string(referenceSink) + ".monitor");
            const double before = childSeconds(player.pid());
            pace([&](int) { player.play(samples); });
            reference = childSeconds(player.pid()) - before;
            recorder->stop();
        }
        state.counters["cpu_percent_of_one_core"] = ours / audioSeconds * 100.0;
        state.counters["reference_cpu_percent_of_one_core"] = reference / audioSeconds * 100.0;
        state.counters["ratio_cpu"] = reference > 0 ? ours / reference : 0.0;
    }
}

BENCHMARK(microphoneCPU)->Args({500, 0})->Args({500, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(microphoneLatency)->Args({250, 4, 0})->Args({250, 4, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orvia
