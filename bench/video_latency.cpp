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
// label). Goal: the 99th percentile under 33 ms. Run it on two otherwise idle
// cores; the programs it starts inherit the pinning:
//   taskset -c 0,1 build/bench/bench_video_latency
#include <benchmark/benchmark.h>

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

#include "bench/measures.hpp"
#include "bench/screen_painter.hpp"
#include "core/records/handshake.hpp"
#include "core/records/screen_acknowledgement.hpp"
#include "core/records/screen_media_frame.hpp"
#include "core/records/screen_video_format.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/host_program.hpp"
#include "testing/private_network.hpp"
#include "testing/private_session_bus.hpp"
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
constexpr double secondsOfChanges = 30;
constexpr std::uint16_t controlPort = 47470;
constexpr std::uint16_t videoPort = 47471;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load average " + one + " " + five + " " + fifteen;
}

// Plays the phone's part while the stream runs, on a thread of its own until
// destroyed: acknowledges every frame as it arrives and pings the control
// channel every second, so that the host sees a live controller.
class PhoneSide {
public:
    PhoneSide(TestPhone& control, TestPhone& media)
        : thread_([this, &control, &media] {
              auto pinged = Clock::now();
              while (running_) {
                  if (Clock::now() - pinged > std::chrono::seconds(1)) {
                      control.send(MessageKind::ping);
                      pinged = Clock::now();
                  }
                  const auto message = media.awaitKind(MessageKind::videoFrame, 0.1);
                  if (!message) continue;
                  const auto header = MediaFrame::decodeHeader(message->body);
                  media.sendValue(MessageKind::videoAck, VideoAcknowledgement{header.generation, header.sequence});
              }
          }) {}
    ~PhoneSide() {
        running_ = false;
        thread_.join();
    }
    PhoneSide(const PhoneSide&) = delete;
    PhoneSide& operator=(const PhoneSide&) = delete;

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The change that each frame of `generation` shows and when it arrived, in
// the order of arrival: the stream decoded by ffmpeg, cut down to the code.
struct ShownChange {
    int change;
    Clock::time_point arrival;
};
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
    const auto file = folder / "stream.h264";
    const auto codes = folder / "codes.gray";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.bytes.data()), static_cast<std::streamsize>(stream.bytes.size()));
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
    if (luma.size() != pictureSize * frameArrivals.size())
        throw std::runtime_error(std::to_string(luma.size() / pictureSize) + " pictures decoded of " +
                                 std::to_string(frameArrivals.size()) + " frames");
    std::vector<ShownChange> shown;
    for (std::size_t i = 0; i < frameArrivals.size(); ++i)
        shown.push_back({ScreenPainter::readCode(luma.data() + i * pictureSize), frameArrivals[i]});
    return shown;
}

void BM_VideoLatency(benchmark::State& state) {
    // The X server starts before the namespace: inside it every abstract X
    // socket looks free, so Xvfb could take the number of a display in use
    // outside, whose file socket the namespaces share. Clients inside reach
    // it through its file socket.
    static const auto shared = VirtualDisplay::available() ? std::make_shared<VirtualDisplay>(width, height) : nullptr;
    // Before any thread: the host's fixed ports in a namespace of the run's own.
    static const bool isolated = enterPrivateNetwork();
    if (!isolated) {
        state.SkipWithError("no private network namespace for the host's fixed ports");
        return;
    }
    if (!shared || !programExists("ffmpeg")) {
        state.SkipWithError("Xvfb or ffmpeg missing");
        return;
    }
    const int changesPerSecond = static_cast<int>(state.range(0));
    const int changes = static_cast<int>(secondsOfChanges * changesPerSecond);
    state.SetLabel(loadAverage());

    VirtualDisplay& display = *shared;
    ScreenPainter painter(display.name(), width, height);
    painter.paint(0);
    auto bus = PrivateSessionBus::start();
    if (!bus) throw std::runtime_error("no session bus");
    HostProgramHome home({"-u", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                          "DISPLAY=" + display.name()});
    std::filesystem::create_directories(home.root() / "config/orvia");
    std::ofstream(home.root() / "config/orvia/permissions.json")
        << R"({"screenRecording": true, "accessibility": true})";
    const auto pin = runProgram(home.command({"--identity-pin"}), 30);
    if (pin.exitCode != 0) throw std::runtime_error("no identity: " + pin.output);
    auto keychain = std::make_shared<FakeKeychain>();
    TestPhone control(keychain);
    TestPhone media(keychain);
    home.pair(control.pin());
    ChildProcess host(home.command({}));
    if (!hostListens()) throw std::runtime_error("the host never listened");

    const auto macPin = pin.output.substr(0, 64);
    control.connect(controlPort, macPin);
    if (!control.awaitReady()) throw std::runtime_error("no control channel");
    auto hello = Hello::named("Bench iPhone");
    hello.maximumFramesPerSecond = framesPerSecond;
    control.sendValue(MessageKind::hello, hello);
    const auto welcome = control.awaitKind(MessageKind::welcome);
    if (!welcome) throw std::runtime_error("no welcome");
    media.connect(videoPort, macPin);
    if (!media.awaitReady()) throw std::runtime_error("no video channel");
    media.sendValue(MessageKind::attachVideo, VideoAttachment{welcome->decode<Welcome>().session});
    const auto format = media.awaitKind(MessageKind::videoFormat);
    if (!format) throw std::runtime_error("no video format");
    const auto generation = format->decode<VideoFormat>().generation;
    if (format->decode<VideoFormat>().width != width) throw std::runtime_error("not the display's format");

    std::vector<Clock::time_point> painted(static_cast<std::size_t>(changes) + 1);
    Times painting;
    {
        PhoneSide phone(control, media);
        // The first frames of the stream, a keyframe among them, are not timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::mt19937 random(12);
        const auto slot =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / changesPerSecond));
        std::uniform_int_distribution<Clock::rep> within(0, slot.count() - 1);
        const auto begin = Clock::now();
        for (auto _ : state) {
            for (int change = 1; change <= changes; ++change) {
                std::this_thread::sleep_until(begin + slot * (change - 1) + Clock::duration(within(random)));
                const auto start = Clock::now();
                painter.paint(change);
                painted[static_cast<std::size_t>(change)] = Clock::now();
                painting.add(milliseconds(painted[static_cast<std::size_t>(change)] - start));
            }
        }
        // Time for the last change to come through.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    media.close();
    control.close();
    host.stop(10);

    const auto folder = home.root() / "decoded";
    std::filesystem::create_directories(folder);
    auto shown = shownChanges(media, generation, folder);
    // Frames come in the order of their pictures, so a code below an earlier
    // one, or of a change not yet painted when the frame came, was misread.
    int misread = 0;
    int newest = 0;
    std::erase_if(shown, [&](const ShownChange& frame) {
        if (frame.change < newest || frame.change > changes ||
            (frame.change > 0 && painted[static_cast<std::size_t>(frame.change)] > frame.arrival))
            return ++misread, true;
        newest = frame.change;
        return false;
    });
    Times latency;
    int lost = 0;
    auto frame = shown.begin();
    for (int change = 1; change <= changes; ++change) {
        frame = std::find_if(frame, shown.end(), [&](const ShownChange& s) { return s.change >= change; });
        if (frame == shown.end()) {
            ++lost;
            continue;
        }
        latency.add(milliseconds(frame->arrival - painted[static_cast<std::size_t>(change)]));
    }
    if (lost == changes) throw std::runtime_error("no change showed");
    state.counters["median_ms"] = latency.percentile(0.5);
    state.counters["p99_ms"] = latency.percentile(0.99);
    state.counters["lost_changes"] = lost;
    state.counters["frames"] = static_cast<double>(shown.size());
    state.counters["misread_frames"] = misread;
    state.counters["paint_median_ms"] = painting.percentile(0.5);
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
