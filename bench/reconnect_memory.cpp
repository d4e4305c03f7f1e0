// Memory of the host over a long session compressed in time: the real
// OrviaMac program on a private Xvfb of 1920 x 1080 (in a private network
// namespace) streams the display, repainted 30 times a second, to the test
// phone over loopback TLS, which acknowledges every frame and pings; the
// phone disconnects and connects again `reconnects` times, each connection
// streaming for a few seconds. The host's resident memory (VmRSS) is sampled
// at the end of each connection, while it streams, and again once the phone
// has gone and the capture has stopped.
//
// Reported in MB: `start` (streaming, first connection), `floor` and `peak`
// (streaming, over the reconnections after the first), `drift` (median of
// the last quarter of the streaming samples less the median of the first
// quarter), `idle_floor` and `idle_peak` (between connections), and the
// parts of the streaming peak (`peak_anon`, `peak_shmem`, `peak_file`).
//
// The reference, in the same run: ffmpeg grabbing the same display with
// x11grab at 60 frames a second into libx264 with the host's settings
// (ultrafast, zero latency, two threads, 10 Mbit/s), sent over loopback TCP
// to a reader here; its RSS is sampled as often over the same time, before
// and after ours. `ratio_median`, `ratio_floor` and `ratio_peak` are ours ÷
// the reference's median; `ratio_pss_median` compares the medians of the
// proportional sets (`pss_median`, `ref_pss_median`), in which the pages of
// shared libraries and of the X server's shared-memory pictures count only
// in part. The peak's proportional set and private pages are `peak_pss` and
// `peak_private`. Where the memory lies is printed mapping group by group
// (libraries, shared-memory pictures, malloc arenas, thread stacks, other
// anonymous blocks) for the host at its streaming peak and when last idle,
// and for the reference, with the groups that grew or shrank over the
// reconnections. Goals: `drift` and `peak` − `floor` within a few MB,
// and a streaming host well under 100 MB. Run it on two cores; the programs
// it starts inherit the pinning:
//   taskset -c 6,7 build/bench/bench_reconnect_memory
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "bench/measures.hpp"
#include "bench/memory_map.hpp"
#include "bench/process_figures.hpp"
#include "bench/screen_painter.hpp"
#include "bench/streaming_host.hpp"
#include "testing/child_process.hpp"
#include "testing/host_program.hpp"
#include "testing/private_network.hpp"
#include "testing/test_phone.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

using namespace orvia::testing;
using Clock = UptimeClock;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int framesPerSecond = 60;
constexpr int changesPerSecond = 30;
constexpr double secondsPerConnection = 3;

// The resident memory of a process, in MB, from /proc/<pid>/status, and its
// proportional share (`pss`: each shared page divided among the processes
// that map it) and private pages, from /proc/<pid>/smaps_rollup.
struct Resident {
    double total = 0;
    double anon = 0;
    double file = 0;
    double shmem = 0;
    double pss = 0;
    double privatePages = 0;
};

Resident residentOf(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    const std::string status = "\n" + readText(proc / "status");
    const std::string rollup = "\n" + readText(proc / "smaps_rollup");
    const auto megabytes = [](long long kilobytes) { return static_cast<double>(kilobytes) / 1024; };
    Resident out;
    out.total = megabytes(procField(status, "VmRSS"));
    out.anon = megabytes(procField(status, "RssAnon"));
    out.file = megabytes(procField(status, "RssFile"));
    out.shmem = megabytes(procField(status, "RssShmem"));
    if (out.total == 0) throw std::runtime_error("no memory figures for process " + std::to_string(pid));
    out.pss = megabytes(procField(rollup, "Pss"));
    out.privatePages = megabytes(procField(rollup, "Private_Clean") + procField(rollup, "Private_Dirty"));
    return out;
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// Repaints the display `changesPerSecond` times a second on a thread of its
// own until destroyed, so that the capture always has a new picture.
class Painting {
public:
    explicit Painting(ScreenPainter& painter)
        : thread_([this, &painter] {
              const auto slot = std::chrono::microseconds(1'000'000 / changesPerSecond);
              auto next = Clock::now();
              for (int change = 1; running_; ++change) {
                  painter.paint(change);
                  next += slot;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Painting() {
        running_ = false;
        thread_.join();
    }
    Painting(const Painting&) = delete;
    Painting& operator=(const Painting&) = delete;

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// One connection of the phone: the control and video channels, with the
// phone's part played on a thread of its own. Received messages are let go
// as they are read, so that the phone's own memory does not grow.
class Connection {
public:
    explicit Connection(const StreamingSetup& setup) : phone_(setup, framesPerSecond, width) {}
    ~Connection() {
        side_.reset();
        phone_.media.close();
        phone_.control.close();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int frames() const { return side_->frames(); }

private:
    StreamingPhone phone_;
    std::optional<PhoneSide> side_{std::in_place, phone_.control, phone_.media};
};

struct OurRun {
    std::vector<Resident> streaming;  // one per connection
    std::vector<Resident> idle;       // one after each disconnection
    std::vector<std::vector<MappingGroup>> streamingMaps, idleMaps;
    int frames = 0;
    int threadsFirst = 0;
    int threadsLast = 0;
};

int threadsOf(pid_t pid) { return memory(pid).threads; }

OurRun ourRun(StreamingSetup& setup, int reconnects) {
    OurRun run;
    ChildProcess host(setup.home->command({}));
    if (!hostListens()) throw std::runtime_error("the host never listened");
    Painting painting(setup.painter);
    for (int connection = 0; connection <= reconnects; ++connection) {
        {
            Connection phone(setup);
            std::this_thread::sleep_for(std::chrono::duration<double>(secondsPerConnection));
            run.streaming.push_back(residentOf(host.pid()));
            run.streamingMaps.push_back(memoryMap(host.pid()));
            (connection == 0 ? run.threadsFirst : run.threadsLast) = threadsOf(host.pid());
            if (phone.frames() == 0) throw std::runtime_error("no frame on connection " + std::to_string(connection));
            run.frames += phone.frames();
        }
        // The session ends with its controller and the capture stops.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        run.idle.push_back(residentOf(host.pid()));
        run.idleMaps.push_back(memoryMap(host.pid()));
    }
    host.stop(10);
    return run;
}

// Takes the reference's stream from one TCP connection and lets it go.
class StreamDrain {
public:
    StreamDrain() : listener_(listenOnLoopback(port_)) {
        thread_ = std::thread([this] {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.valid()) return;
            std::vector<std::uint8_t> chunk(65536);
            for (;;) {
                const auto count = ::read(connection.get(), chunk.data(), chunk.size());
                if (count <= 0) return;
                received_ += static_cast<std::size_t>(count);
            }
        });
    }
    ~StreamDrain() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    StreamDrain(const StreamDrain&) = delete;
    StreamDrain& operator=(const StreamDrain&) = delete;

    std::uint16_t port() const { return port_; }
    bool started() const { return received_ > 0; }

private:
    std::uint16_t port_ = 0;  // before the listener, which sets it
    UniqueFd listener_;
    std::atomic<std::size_t> received_{0};
    std::thread thread_;
};

// The reference's RSS, sampled `samples` times a connection's length apart.
std::vector<Resident> referenceRun(StreamingSetup& setup, int samples, std::vector<MappingGroup>* map = nullptr) {
    std::vector<Resident> out;
    Painting painting(setup.painter);
    StreamDrain drain;
    ChildProcess ffmpeg({"ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0", "-framerate",
                         std::to_string(framesPerSecond), "-video_size",
                         std::to_string(width) + "x" + std::to_string(height), "-i", setup.display.name(), "-c:v",
                         "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-threads", "2", "-pix_fmt",
                         "yuv420p", "-b:v", "10M", "-maxrate", "10M", "-bufsize", "2500k", "-g",
                         std::to_string(framesPerSecond), "-x264-params", "scenecut=0", "-flush_packets", "1",
                         "-f", "h264", "tcp://127.0.0.1:" + std::to_string(drain.port()) + "?tcp_nodelay=1"});
    if (!waitUntil([&] { return drain.started(); }, 30)) throw std::runtime_error("no reference stream");
    for (int sample = 0; sample < samples; ++sample) {
        std::this_thread::sleep_for(std::chrono::duration<double>(secondsPerConnection));
        out.push_back(residentOf(ffmpeg.pid()));
    }
    if (map) *map = memoryMap(ffmpeg.pid());
    ffmpeg.stop(10);
    return out;
}

void BM_ReconnectMemory(benchmark::State& state) {
    auto* const shared = streamingDisplay(state, width, height);
    if (!shared) return;
    const int reconnects = static_cast<int>(state.range(0));
    state.SetLabel(loadAverage());

    StreamingSetup setup(*shared, width, height);

    OurRun ours;
    std::vector<Resident> reference;
    std::vector<MappingGroup> referenceMap;
    for (auto _ : state) {
        const int referenceSamples = std::max(3, reconnects / 4);
        reference = referenceRun(setup, referenceSamples, &referenceMap);
        ours = ourRun(setup, reconnects);
        const auto after = referenceRun(setup, referenceSamples);
        reference.insert(reference.end(), after.begin(), after.end());
    }

    const auto totals = [](const std::vector<Resident>& samples, std::size_t from, std::size_t to) {
        std::vector<double> values;
        for (std::size_t i = from; i < to && i < samples.size(); ++i) values.push_back(samples[i].total);
        return values;
    };
    const auto& streaming = ours.streaming;
    const auto later = totals(streaming, 1, streaming.size());
    const auto quarter = std::max<std::size_t>(1, later.size() / 4);
    const auto peakAt = static_cast<std::size_t>(
        std::max_element(streaming.begin() + 1, streaming.end(),
                         [](const Resident& a, const Resident& b) { return a.total < b.total; }) -
        streaming.begin());
    const double floor = *std::min_element(later.begin(), later.end());
    const double peak = streaming[peakAt].total;
    const double referenceMedian = median(totals(reference, 0, reference.size()));
    const auto quarterMedian = [&](bool last) {
        const auto size = static_cast<std::ptrdiff_t>(quarter);
        return last ? median(std::vector<double>(later.end() - size, later.end()))
                    : median(std::vector<double>(later.begin(), later.begin() + size));
    };
    const auto idle = totals(ours.idle, 0, ours.idle.size());

    state.counters["reconnects"] = reconnects;
    state.counters["start_MB"] = streaming.front().total;
    state.counters["floor_MB"] = floor;
    state.counters["peak_MB"] = peak;
    state.counters["median_MB"] = median(later);
    state.counters["drift_MB"] = quarterMedian(true) - quarterMedian(false);
    state.counters["idle_floor_MB"] = *std::min_element(idle.begin(), idle.end());
    state.counters["idle_peak_MB"] = *std::max_element(idle.begin(), idle.end());
    state.counters["peak_anon_MB"] = streaming[peakAt].anon;
    state.counters["peak_shmem_MB"] = streaming[peakAt].shmem;
    state.counters["peak_file_MB"] = streaming[peakAt].file;
    state.counters["peak_pss_MB"] = streaming[peakAt].pss;
    state.counters["peak_private_MB"] = streaming[peakAt].privatePages;
    state.counters["ref_median_MB"] = referenceMedian;
    const auto referenceTotals = totals(reference, 0, reference.size());
    state.counters["ref_peak_MB"] = *std::max_element(referenceTotals.begin(), referenceTotals.end());
    state.counters["ratio_median"] = median(later) / referenceMedian;
    state.counters["ratio_floor"] = floor / referenceMedian;
    state.counters["ratio_peak"] = peak / referenceMedian;
    const auto pssOf = [](const std::vector<Resident>& samples, std::size_t from) {
        std::vector<double> values;
        for (std::size_t i = from; i < samples.size(); ++i) values.push_back(samples[i].pss);
        return median(values);
    };
    state.counters["pss_median_MB"] = pssOf(streaming, 1);
    state.counters["ref_pss_median_MB"] = pssOf(reference, 0);
    state.counters["ratio_pss_median"] = pssOf(streaming, 1) / pssOf(reference, 0);
    state.counters["frames"] = ours.frames;
    state.counters["threads_first"] = ours.threadsFirst;
    state.counters["threads_last"] = ours.threadsLast;

    // Every sample, for a look at the steps.
    std::ostringstream series;
    for (std::size_t i = 0; i < streaming.size(); ++i) {
        series << (i ? " " : "") << static_cast<int>(streaming[i].total + 0.5) << "/"
               << static_cast<int>(ours.idle[i].total + 0.5);
    }
    std::fprintf(stderr, "streaming/idle RSS MB per connection: %s\n", series.str().c_str());
    printMemoryMap("host streaming, at the peak", ours.streamingMaps[peakAt]);
    printMemoryMap("host idle, last", ours.idleMaps.back());
    printMemoryMapChange("host streaming, second connection to last", ours.streamingMaps[1],
                         ours.streamingMaps.back());
    printMemoryMapChange("host idle, first to last", ours.idleMaps.front(), ours.idleMaps.back());
    printMemoryMap("reference streaming", referenceMap);
}

BENCHMARK(BM_ReconnectMemory)
    ->ArgName("reconnects")
    ->Arg(12)
    ->Arg(40)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace orvia
