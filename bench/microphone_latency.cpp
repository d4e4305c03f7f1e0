// The phone microphone's path on this computer: from a packet handed to the
// host microphone to its first sample readable from the virtual input, and
// the host's CPU time per second of audio. A private PulseAudio server runs
// the virtual input; a recorder reads it in 5 ms fragments, as a call would.
// Packets of silence go out every 20 ms, and every tenth carries a step to
// 0.5 whose arrival the recorder times. Run on two cores:
//   taskset -c 0,1 build/bench/bench_microphone_latency
#include <benchmark/benchmark.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/measures.hpp"
#include "platform/pulse/microphone_plugin_host.hpp"
#include "platform/pulse/pulse_microphone_audio_system.hpp"
#include "services/microphone/core_audio_microphone_device.hpp"
#include "services/microphone/host_microphone_service.hpp"
#include "testing/child_process.hpp"
#include "testing/private_pulse_server.hpp"

namespace orvia {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t packetFrames = 960;
constexpr int markerEvery = 10;
constexpr std::size_t fragmentFrames = 240;  // 5 ms

// A private audio server with the virtual microphone on it (the plug-in
// keeps its storage in `storageName` in the temporary folder), and the host
// microphone started on one stream.
struct MicrophoneBench {
    explicit MicrophoneBench(const std::string& storageName)
        : storage(std::filesystem::temp_directory_path() / storageName), microphone(device(pulse, storage)) {
        microphone.start(stream);
    }
    ~MicrophoneBench() { std::filesystem::remove(storage); }

    static std::shared_ptr<CoreAudioMicrophoneDevice> device(const testing::PrivatePulseServer& pulse,
                                                             const std::filesystem::path& storage) {
        auto connection = PulseConnection::connect(pulse.server(), "Orvia bench");
        auto plugin = MicrophonePlugInHost::load(ORVIA_DRIVER_BUILD_DIR, storage);
        auto system = std::make_shared<PulseMicrophoneAudioSystem>(connection, plugin);
        return std::make_shared<CoreAudioMicrophoneDevice>(system);
    }

    testing::PrivatePulseServer pulse;
    const std::filesystem::path storage;
    HostMicrophoneService microphone;
    const Uuid stream = Uuid::random();
};

void microphoneLatency(benchmark::State& state) {
    const int packets = static_cast<int>(state.range(0));
    MicrophoneBench bench("orvia-bench-microphone.json");
    auto& microphone = bench.microphone;
    const Uuid stream = bench.stream;

    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, 48'000, 2};
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(fragmentFrames * 8)};
    int error = 0;
    pa_simple* recorder = pa_simple_new(bench.pulse.server().c_str(), "Orvia bench", PA_STREAM_RECORD,
                                        CoreAudioMicrophoneDevice::virtualDeviceUID, "recording", &sampleFormat, nullptr,
                                        &attributes, &error);
    if (!recorder) {
        state.SkipWithError("the recorder could not connect");
        return;
    }

    std::atomic<bool> running{true};
    std::atomic<Clock::rep> sentAt{0};  // the pending marker's hand-over, 0 when none
    std::vector<double> latencies;
    std::thread reader([&] {
        std::vector<float> fragment(fragmentFrames * 2);
        bool high = false;
        while (running) {
            if (pa_simple_read(recorder, fragment.data(), fragment.size() * sizeof(float), nullptr) < 0) return;
            const auto now = Clock::now();
            const bool heard = std::any_of(fragment.begin(), fragment.end(), [](float s) { return s > 0.25f; });
            if (heard && !high) {
                const auto sent = sentAt.exchange(0);
                if (sent != 0) {
                    latencies.push_back(std::chrono::duration<double, std::milli>(now - Clock::time_point(Clock::duration(sent))).count());
                }
            }
            high = heard;
        }
    });

    Bytes silence(packetFrames * 8, 0);
    Bytes marker(packetFrames * 8);
    for (std::size_t i = 0; i < packetFrames * 2; ++i) reinterpret_cast<float*>(marker.data())[i] = 0.5f;

    for (auto _ : state) {
        const auto begin = Clock::now();
        for (int sequence = 1; sequence <= packets; ++sequence) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(20) * sequence);
            const bool isMarker = sequence % markerEvery == 0;
            if (isMarker) sentAt = Clock::now().time_since_epoch().count();
            microphone.receive(AudioPacket(stream, static_cast<std::uint64_t>(sequence), isMarker ? marker : silence),
                               nullptr);
        }
    }
    // The reader stops while the input still plays.
    running = false;
    reader.join();
    microphone.stop(true);
    pa_simple_free(recorder);
    state.counters["markers_heard"] = static_cast<double>(latencies.size());
    state.counters["latency_p50_ms"] = percentile(latencies, 0.50);
    state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
}

// The host's CPU time per second of audio: the host microphone, the device,
// the plug-in's IO cycle and the stream that drives it, while parec (another
// process, not counted) records the virtual input.
void microphoneCPU(benchmark::State& state) {
    const int packets = static_cast<int>(state.range(0));
    MicrophoneBench bench("orvia-bench-microphone-cpu.json");
    auto& microphone = bench.microphone;
    const Uuid stream = bench.stream;
    testing::ChildProcess recorder({"sh", "-c",
                                    std::string("exec parec --device=") + CoreAudioMicrophoneDevice::virtualDeviceUID +
                                        " --format=float32le --rate=48000 --channels=2 > /dev/null"},
                                   bench.pulse.environment());
    Bytes samples(packetFrames * 8);
    for (std::size_t i = 0; i < packetFrames * 2; ++i) {
        reinterpret_cast<float*>(samples.data())[i] = 0.25f * static_cast<float>(i % 96) / 96.0f;
    }
    for (auto _ : state) {
        const double before = processSeconds();
        const auto begin = Clock::now();
        for (int sequence = 1; sequence <= packets; ++sequence) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(20) * sequence);
            microphone.receive(AudioPacket(stream, static_cast<std::uint64_t>(sequence), samples), nullptr);
        }
        state.counters["cpu_percent_of_one_core"] =
            (processSeconds() - before) / (static_cast<double>(packets) * 0.020) * 100.0;
    }
    recorder.stop();
    microphone.stop(true);
}

BENCHMARK(microphoneCPU)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(microphoneLatency)->Arg(1'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orvia
