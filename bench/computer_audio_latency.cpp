// The computer's audio on its way to the phone: from a sample entering the
// audio server to the audio packet that carries it leaving the host, and the
// host's CPU time per second of captured audio. A private PulseAudio server
// runs with its output muted (as while the phone plays); the host's real
// capture (the factory the program uses) records everything played, and a
// sink stands in for the phone's audio channel.
//
// Latency: pacat (a separate process) plays silence written to it in 5 ms
// blocks, and every 200 ms a block at 0.5; the time from writing that block
// (once the write into pacat's one-page pipe returns) to the sink's send of
// the first packet carrying it is one figure; it includes up to 10.7 ms in
// the pipe and pacat's own 10 ms playback buffer. CPU: paplay plays a tone; the
// host process's user + system time over the capture, per second of audio
// sent. Run on two cores:
//   taskset -c 0,1 build/bench/bench_computer_audio_latency
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/host_audio_services.hpp"
#include "base/main_loop.hpp"
#include "bench/measures.hpp"
#include "services/audio/host_audio.hpp"
#include "testing/child_process.hpp"
#include "testing/private_pulse_server.hpp"

namespace orvia {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t blockFrames = 240;  // 5 ms
constexpr int markerEveryBlocks = 40;     // 200 ms

// The phone's audio channel: every message is written at once. `onSend` sees
// each one as it leaves; `bytes` counts the bytes sent (the encoded packets,
// not their samples).
class TimingSink final : public AudioPacketSink {
public:
    explicit TimingSink(std::function<void()> onSend) : onSend_(std::move(onSend)) {}
    void send(WireMessage message, std::function<void()> completion) override {
        onSend_();
        bytes += message.body.size();
        if (completion) completion();
    }
    void fail(const std::string&) override {}
    std::atomic<std::size_t> bytes{0};

private:
    std::function<void()> onSend_;
};

// Starts the host's capture of all audio; false when it could not start.
bool startCapture(HostAudio& audio, std::shared_ptr<AudioPacketSink> sink,
                  std::function<void(const AudioPacket&)> onPacket) {
    MainLoop main;
    bool started = false;
    auto task = spawn(main, [&]() -> Task<void> {
        try {
            co_await audio.startCapture(Uuid::random(), std::nullopt, sink, onPacket);
            started = true;
        } catch (...) {
        }
        main.stop();
    });
    main.run();
    return started;
}

void computerAudioLatency(benchmark::State& state) {
    const int markers = static_cast<int>(state.range(0));
    testing::PrivatePulseServer pulse;
    pulse.pactl({"set-sink-mute", "speakers", "1"});
    const auto folder = std::filesystem::temp_directory_path() / ("orvia-bench-audio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto fifo = folder / "player";
    ::mkfifo(fifo.c_str(), 0600);
    testing::ChildProcess player({"sh", "-c",
                                  "exec pacat --playback --raw --format=float32le --rate=48000 --channels=2 "
                                  "--latency-msec=10 < '" + fifo.string() + "'"},
                                 pulse.environment());
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    // The smallest pipe (one page, 10.7 ms of sound), or a backlog from
    // pacat's start would sit in it and count as the server's.
    if (writer >= 0) ::fcntl(writer, F_SETPIPE_SZ, 4096);

    auto connection = PulseConnection::connect(pulse.server(), "Orvia bench");
    auto audio = makeHostAudio(connection);

    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<Clock::rep> writtenAt{0};  // the pending marker's write, 0 when none
    bool high = false;                     // on the capture's queue only
    bool carries = false;                  // the packet being sent carries the marker's start
    auto sink = std::make_shared<TimingSink>([&] {
        if (!carries) return;
        carries = false;
        const auto now = Clock::now();
        const auto written = writtenAt.exchange(0);
        if (written == 0) return;
        std::lock_guard guard(lock);
        latencies.push_back(
            std::chrono::duration<double, std::milli>(now - Clock::time_point(Clock::duration(written))).count());
    });
    const bool started = startCapture(*audio, sink, [&](const AudioPacket& packet) {
        const auto* samples = reinterpret_cast<const float*>(packet.samples.data());
        const std::size_t count = packet.samples.size() / sizeof(float);
        const bool heard = std::any_of(samples, samples + count, [](float s) { return s > 0.25f; });
        carries = heard && !high;
        high = heard;
    });
    if (!started || writer < 0) {
        state.SkipWithError("the capture or the player could not start");
        if (writer >= 0) ::close(writer);
        return;
    }

    std::vector<float> silence(blockFrames * 2, 0.0f);
    std::vector<float> marker(blockFrames * 2, 0.5f);
    for (auto _ : state) {
        const auto begin = Clock::now();
        const int blocks = markers * markerEveryBlocks;
        for (int block = 1; block <= blocks; ++block) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(5'000) * block);
            const bool isMarker = block % markerEveryBlocks == 0;
            const auto& data = isMarker ? marker : silence;
            if (::write(writer, data.data(), data.size() * sizeof(float)) < 0) break;
            // Handed over: pacat takes it from the pipe as the server asks.
            if (isMarker) writtenAt = Clock::now().time_since_epoch().count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    audio->stopCapture();
    ::close(writer);
    player.stop();
    std::filesystem::remove_all(folder);
    std::lock_guard guard(lock);
    state.counters["markers_heard"] = static_cast<double>(latencies.size());
    state.counters["latency_p50_ms"] = percentile(latencies, 0.50);
    state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
}

void computerAudioCPU(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    testing::PrivatePulseServer pulse;
    pulse.pactl({"set-sink-mute", "speakers", "1"});
    const auto folder = std::filesystem::temp_directory_path() / ("orvia-bench-audio-cpu-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto tone = folder / "tone.wav";
    const auto made = testing::runProgram({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth",
                                           std::to_string(static_cast<int>(seconds) + 10), "sine", "440", "vol", "0.5"},
                                          60);
    if (made.exitCode != 0) {
        state.SkipWithError("sox could not write the tone");
        return;
    }
    testing::ChildProcess player({"paplay", tone.string()}, pulse.environment());
    auto connection = PulseConnection::connect(pulse.server(), "Orvia bench");
    auto audio = makeHostAudio(connection);
    auto sink = std::make_shared<TimingSink>([] {});
    std::atomic<std::size_t> sampleBytes{0};
    if (!startCapture(*audio, sink, [&](const AudioPacket& packet) { sampleBytes += packet.samples.size(); })) {
        state.SkipWithError("the capture could not start");
        return;
    }
    // Until the player is heard.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (sink->bytes == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto _ : state) {
        const double before = processSeconds();
        const std::size_t bytesBefore = sampleBytes;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double audioSeconds =
            static_cast<double>(sampleBytes - bytesBefore) / static_cast<double>(AudioPacket::bytesPerFrame * 48'000);
        const double cpu = processSeconds() - before;
        state.counters["audio_seconds"] = audioSeconds;
        state.counters["cpu_percent_of_one_core"] = audioSeconds > 0 ? cpu / audioSeconds * 100.0 : 0.0;
        state.counters["cpu_percent_of_wall_time"] = cpu / seconds * 100.0;
    }
    audio->stopCapture();
    player.stop();
    std::filesystem::remove_all(folder);
}

BENCHMARK(computerAudioCPU)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(computerAudioLatency)->Arg(150)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orvia
