// Latency of the whole host from a pixel change on a real X display to the
// `videoFrame` that carries it: the real OrviaMac program on a private Xvfb
// of 1920 x 1080 (in a private network namespace), streaming the display at
// 60 frames a second to the test phone over loopback TLS, which acknowledges
// every frame as it arrives and pings, as a live phone does. Each change
// repaints the whole screen, with its number spelt in a code at the top left;
// its latency runs from the moment the X server has drawn it to the arrival
// at the phone of the first frame that shows it or a later change (an upper
// bound of the time the frame leaves the host: the loopback and the phone's
// reading are included). The frames are decoded once the changes are over,
// so that decoding takes no processor time from the host while it streams.
//
// Two paces of change: `changes_per_second:10`, separate changes (typing,
// a click), and `changes_per_second:60`, a change every frame time (scrolling,
// a video). Each change falls at a random point of its 1/changes_per_second
// slot, so that changes do not keep step with the capture's frame interval.
// Reported in milliseconds: median and 99th percentile; also the changes that
// never showed (`lost_changes`), the frames received, the frames whose code
// could not be read (`misread_frames`: the encoder kept part of the code
// from an earlier picture; such a frame counts as showing no change), the
// time to paint a change, and the load average when the run began (the
// label).
//
// The reference, in the same run: ffmpeg grabbing the same display with
// x11grab at 60 frames a second into libx264 with the host's settings
// (ultrafast, zero latency, two threads, 10 Mbit/s), sent as an H.264 stream
// over loopback TCP without Nagle's delay (as the host's channels) to a
// reader here, which notes when each picture's last
// byte came. Rounds of ours and the reference alternate (`rounds` of each);
// `ratio_median` and `ratio_p99` are ours ÷ reference over all rounds, and the
// `_low` and `_high` counters the lowest and highest per-round ratio. Goal: the 99th
// percentile under 33 ms and within 0.8 times the reference. Run it on two
// cores; the programs it starts inherit the pinning:
//   taskset -c 0,1 build/bench/bench_video_latency
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "bench/measures.hpp"
#include "bench/screen_painter.hpp"
#include "bench/streaming_host.hpp"
#include "core/records/screen_media_frame.hpp"
#include "testing/child_process.hpp"
#include "testing/host_program.hpp"
#include "testing/private_network.hpp"
#include "testing/test_phone.hpp"
#include "testing/video_stream.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

using namespace orvia::testing;
using Clock = UptimeClock;  // the clock of the test phone's arrival times

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int framesPerSecond = 60;
constexpr double secondsOfChanges = 15;  // a round
constexpr int rounds = 3;                 // of ours, and as many of the reference

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The change that each frame shows and when it arrived, in the order of
// arrival.
struct ShownChange {
    int change;
    Clock::time_point arrival;
};

// The codes of the pictures of an H.264 stream, decoded by ffmpeg and cut
// down to the code; throws unless there are `pictures` of them.
std::vector<int> decodedCodes(const Bytes& stream, std::size_t pictures, const std::filesystem::path& folder) {
    const auto file = folder / "stream.h264";
    const auto codes = folder / "codes.gray";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    const auto crop = "crop=" + std::to_string(ScreenPainter::codeWidth) + ":" +
                      std::to_string(ScreenPainter::codeSquare) + ":0:0";
    const auto decoded = runProgram({"ffmpeg", "-v", "error", "-xerror", "-f", "h264", "-i", file.string(), "-vf", crop,
                                     "-fps_mode", "passthrough", "-pix_fmt", "gray", "-f", "rawvideo", "-y",
                                     codes.string()},
                                    300);
    if (decoded.exitCode != 0) throw std::runtime_error("the stream does not decode: " + decoded.output);
    std::ifstream in(codes, std::ios::binary);
    const std::vector<std::uint8_t> luma((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t pictureSize = std::size_t{ScreenPainter::codeWidth} * ScreenPainter::codeSquare;
    if (luma.size() != pictureSize * pictures)
        throw std::runtime_error(std::to_string(luma.size() / pictureSize) + " pictures decoded of " +
                                 std::to_string(pictures) + " frames");
    std::vector<int> out;
    for (std::size_t i = 0; i < pictures; ++i) out.push_back(ScreenPainter::readCode(luma.data() + i * pictureSize));
    return out;
}

std::vector<ShownChange> shownChanges(const TestPhone& media, std::uint32_t generation,
                                      const std::filesystem::path& folder) {
    const auto messages = media.received();
    const auto arrivals = media.arrivals();
    std::vector<Clock::time_point> frameArrivals;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].kind == MessageKind::videoFrame &&
            MediaFrame::decodeHeader(messages[i].body).generation == generation)
            frameArrivals.push_back(arrivals[i]);
    }
    const auto stream = annexBStream(messages, generation);
    if (!stream.wellFormed) throw std::runtime_error("a frame's units run past it");
    const auto codes = decodedCodes(stream.bytes, frameArrivals.size(), folder);
    std::vector<ShownChange> shown;
    for (std::size_t i = 0; i < frameArrivals.size(); ++i) shown.push_back({codes[i], frameArrivals[i]});
    return shown;
}

// What one round measured.
struct Round {
    std::vector<double> latencies;  // milliseconds, one per change that showed
    int lost = 0;
    int frames = 0;
    int misread = 0;
    double paintMedian = 0;
};

double percentileOf(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    Times times;
    for (double value : values) times.add(value);
    return times.percentile(p);
}

// Paints `changes` changes, each at a random point of its slot, noting when
// each was drawn (index 0 is the picture before them).
std::vector<Clock::time_point> paintChanges(ScreenPainter& painter, int changesPerSecond, int changes,
                                           unsigned seed, double& paintMedian) {
    std::vector<Clock::time_point> painted(static_cast<std::size_t>(changes) + 1);
    std::vector<double> painting;
    std::mt19937 random(seed);
    const auto slot =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / changesPerSecond));
    std::uniform_int_distribution<Clock::rep> within(0, slot.count() - 1);
    const auto begin = Clock::now();
    for (int change = 1; change <= changes; ++change) {
        std::this_thread::sleep_until(begin + slot * (change - 1) + Clock::duration(within(random)));
        const auto start = Clock::now();
        painter.paint(change);
        painted[static_cast<std::size_t>(change)] = Clock::now();
        painting.push_back(milliseconds(painted[static_cast<std::size_t>(change)] - start));
    }
    paintMedian = percentileOf(painting, 0.5);
    return painted;
}

// Ties each change to the first frame that shows it or a later one.
Round measure(std::vector<ShownChange> shown, const std::vector<Clock::time_point>& painted, double paintMedian) {
    const int changes = static_cast<int>(painted.size()) - 1;
    Round round;
    round.paintMedian = paintMedian;
    // Frames come in the order of their pictures, so a code below an earlier
    // one, or of a change not yet painted when the frame came, was misread.
    int newest = 0;
    std::erase_if(shown, [&](const ShownChange& frame) {
        if (frame.change < newest || frame.change > changes ||
            (frame.change > 0 && painted[static_cast<std::size_t>(frame.change)] > frame.arrival))
            return ++round.misread, true;
        newest = frame.change;
        return false;
    });
    round.frames = static_cast<int>(shown.size());
    auto frame = shown.begin();
    for (int change = 1; change <= changes; ++change) {
        frame = std::find_if(frame, shown.end(), [&](const ShownChange& s) { return s.change >= change; });
        if (frame == shown.end()) {
            ++round.lost;
            continue;
        }
        round.latencies.push_back(milliseconds(frame->arrival - painted[static_cast<std::size_t>(change)]));
    }
    if (round.lost == changes) throw std::runtime_error("no change showed");
    return round;
}

Round ourRound(StreamingSetup& setup, int changesPerSecond, int changes, unsigned seed) {
    setup.painter.paint(0);
    ChildProcess host(setup.home->command({}));
    if (!hostListens()) throw std::runtime_error("the host never listened");
    StreamingPhone streaming(setup, framesPerSecond, width);
    TestPhone& control = streaming.control;
    TestPhone& media = streaming.media;
    const auto generation = streaming.format.generation;

    double paintMedian = 0;
    std::vector<Clock::time_point> painted;
    {
        PhoneSide phone(control, media);
        // The first frames of the stream, a keyframe among them, are not timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        painted = paintChanges(setup.painter, changesPerSecond, changes, seed, paintMedian);
        // Time for the last change to come through.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    media.close();
    control.close();
    host.stop(10);

    const auto folder = setup.home->root() / "decoded";
    std::filesystem::create_directories(folder);
    return measure(shownChanges(media, generation, folder), painted, paintMedian);
}

// Reads the reference's stream from one TCP connection, noting the arrival
// of every chunk, until the sender closes it.
class StreamReader {
public:
    StreamReader() : listener_(listenOnLoopback(port_)) {
        thread_ = std::thread([this] { run(); });
    }
    ~StreamReader() { finish(); }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Waits for the end of the stream (or stops waiting for a sender).
    void finish() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return port_; }
    bool started() const { return received_ > 0; }
    // After `finish`: the bytes.
    const Bytes& bytes() const { return bytes_; }
    // The arrival of byte `offset`.
    Clock::time_point arrivalOf(std::size_t offset) const {
        const auto chunk = std::upper_bound(ends_.begin(), ends_.end(), offset);
        return chunk == ends_.end() ? times_.back() : times_[static_cast<std::size_t>(chunk - ends_.begin())];
    }

private:
    void run() {
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) return;
        std::uint8_t chunk[65536];
        for (;;) {
            const auto count = ::read(connection.get(), chunk, sizeof chunk);
            if (count <= 0) return;
            const auto now = Clock::now();
            bytes_.insert(bytes_.end(), chunk, chunk + count);
            ends_.push_back(bytes_.size());
            times_.push_back(now);
            received_ = bytes_.size();
        }
    }

    std::uint16_t port_ = 0;  // before the listener, which sets it
    UniqueFd listener_;
    Bytes bytes_;
    std::vector<std::size_t> ends_;  // one past each chunk's last byte
    std::vector<Clock::time_point> times_;
    std::atomic<std::size_t> received_{0};
    std::thread thread_;
};

// Where each access unit delimiter of an H.264 byte stream starts.
std::vector<std::size_t> delimiters(const Bytes& stream) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1f) == 9)
            out.push_back(i);
    }
    return out;
}

Round referenceRound(StreamingSetup& setup, int changesPerSecond, int changes, unsigned seed) {
    setup.painter.paint(0);
    double paintMedian = 0;
    std::vector<Clock::time_point> painted;
    StreamReader reader;
    {
        ChildProcess ffmpeg({"ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0", "-framerate",
                             std::to_string(framesPerSecond), "-video_size",
                             std::to_string(width) + "x" + std::to_string(height), "-i", setup.display.name(),
                             "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-threads", "2",
                             "-pix_fmt", "yuv420p", "-b:v", "10M", "-maxrate", "10M", "-bufsize", "2500k", "-g",
                             std::to_string(framesPerSecond), "-x264-params", "scenecut=0:aud=1", "-flush_packets",
                             "1", "-f", "h264", "tcp://127.0.0.1:" + std::to_string(reader.port()) + "?tcp_nodelay=1"});
        if (!waitUntil([&] { return reader.started(); }, 30)) throw std::runtime_error("no reference stream");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        painted = paintChanges(setup.painter, changesPerSecond, changes, seed, paintMedian);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ffmpeg.stop(10);
    }
    reader.finish();

    // A picture has come when the byte before the next delimiter has.
    const Bytes& bytes = reader.bytes();
    const auto starts = delimiters(bytes);
    if (starts.empty()) throw std::runtime_error("no picture in the reference stream");
    const auto folder = setup.home->root() / "decoded-reference";
    std::filesystem::create_directories(folder);
    const auto codes = decodedCodes(bytes, starts.size(), folder);
    std::vector<ShownChange> shown;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
        shown.push_back({codes[i], reader.arrivalOf(end - 1)});
    }
    return measure(std::move(shown), painted, paintMedian);
}

void BM_VideoLatency(benchmark::State& state) {
    auto* const shared = streamingDisplay(state, width, height);
    if (!shared) return;
    const int changesPerSecond = static_cast<int>(state.range(0));
    const int changes = static_cast<int>(secondsOfChanges * changesPerSecond);
    state.SetLabel(loadAverage());

    StreamingSetup setup(*shared, width, height);

    std::vector<Round> ours;
    std::vector<Round> reference;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const auto seed = static_cast<unsigned>(12 + round);
            ours.push_back(ourRound(setup, changesPerSecond, changes, seed));
            reference.push_back(referenceRound(setup, changesPerSecond, changes, seed));
        }
    }

    const auto pooled = [](const std::vector<Round>& all) {
        std::vector<double> values;
        for (const auto& round : all) values.insert(values.end(), round.latencies.begin(), round.latencies.end());
        return values;
    };
    const auto total = [](const std::vector<Round>& all, int Round::*field) {
        int sum = 0;
        for (const auto& round : all) sum += round.*field;
        return sum;
    };
    const auto oursAll = pooled(ours);
    const auto referenceAll = pooled(reference);
    state.counters["median_ms"] = percentileOf(oursAll, 0.5);
    state.counters["p99_ms"] = percentileOf(oursAll, 0.99);
    state.counters["ref_median_ms"] = percentileOf(referenceAll, 0.5);
    state.counters["ref_p99_ms"] = percentileOf(referenceAll, 0.99);
    state.counters["ratio_median"] = percentileOf(oursAll, 0.5) / percentileOf(referenceAll, 0.5);
    state.counters["ratio_p99"] = percentileOf(oursAll, 0.99) / percentileOf(referenceAll, 0.99);
    for (const auto& [name, p] : {std::pair{"median", 0.5}, std::pair{"p99", 0.99}}) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size(); ++i)
            ratios.push_back(percentileOf(ours[i].latencies, p) / percentileOf(reference[i].latencies, p));
        state.counters[std::string("ratio_") + name + "_low"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters[std::string("ratio_") + name + "_high"] = *std::max_element(ratios.begin(), ratios.end());
    }
    state.counters["lost_changes"] = total(ours, &Round::lost);
    state.counters["ref_lost_changes"] = total(reference, &Round::lost);
    state.counters["frames"] = total(ours, &Round::frames);
    state.counters["ref_frames"] = total(reference, &Round::frames);
    state.counters["misread_frames"] = total(ours, &Round::misread);
    state.counters["ref_misread_frames"] = total(reference, &Round::misread);
    state.counters["paint_median_ms"] = ours.front().paintMedian;
}

BENCHMARK(BM_VideoLatency)
    ->ArgName("changes_per_second")
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace orvia
