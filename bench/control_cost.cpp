// The host's processor time per small control message, against a TLS echo
// server. The real OrviaMac program (in a private network namespace) holds
// one controller, a paired phone over loopback TLS, which sends small
// messages at a steady pace: `ping`s (each answered by a `pong`) at 50 a
// second, or pointer moves (`input`, no answer) at 480 a second, just under
// the host's input limit of 500 in a second. The program runs as the
// desktop host on a private Xvfb (`Desktop`) or with no display
// (`Headless`). `WindowPointerMoves` shares one window instead, on a private
// Xvfb with a window manager (openbox): the phone attaches its video channel
// and selects the window, so that every move passes the window's input
// checks (the window's application in front and its window focused, nothing
// covering the point) before it is injected. `DisplayPointerMoves` shares
// the whole display on that desktop, as a user sharing the screen does: the
// phone attaches its video channel and selects the display, so every move is
// injected with no window checks, over a window that covers the desktop.
// Xvfb draws the pointer itself, and each move damages the display: the
// host grabs and encodes a picture for it (at most at its frame rate), which
// a display with a hardware cursor would not ask for.
//
// The reference, in the same run: `openssl s_server -rev` on TLS 1.3 with a
// P-256 key (as the host's), to which a client here sends lines of the same
// size as our frames at the same pace and reads each reversed line back.
//
// Both servers meet the same client: a blocking TLS connection driven by the
// benchmark's own thread (`BlockingTlsClient`), which writes each message
// and, for a ping or a line, reads the answer itself. The phone's control
// channel is that connection speaking frames; only its video channel, while
// a source is shared, is a `TestPhone` with threads of its own.
//
// Each round measures the processor time of every thread of the server
// process (the sum of /proc/<pid>/task/*/schedstat, in nanoseconds), and
// its threads' context switches, while
// `ORVIA_CONTROL_SECONDS` (default 10) seconds of messages go to it, divided
// by the messages sent. Rounds of ours and the reference alternate
// (`ORVIA_CONTROL_ROUNDS`, default 5, of each); the host and the echo server
// are started once and stay connected throughout. Reported in microseconds:
// `us_per_message` and `ref_us_per_message` (medians over rounds),
// `ratio_median` (the median of the per-round ratios ours ÷ reference) and
// `ratio_low`/`ratio_high`, the lowest and highest per-round ratio;
// `switches_per_message` and `ref_switches_per_message`; also
// `idle_us_per_s`, the host's own time per second with the controller
// connected and silent for two seconds, which every message's figure
// includes at its pace. Each round's figures are printed as it ends.
//
// It pins itself to two cores (the last two that it may use), and the
// programs that it starts inherit that:
//   taskset -c 6,7 build/bench/bench_control_cost
//
// With `ORVIA_CONTROL_HOST_ONLY=1` only the host's rounds run (no echo
// server, no ratios), back to back, and the host's process id is printed
// when it is settled, so that a profiler attached to it sees only its work:
//   ORVIA_CONTROL_HOST_ONLY=1 ORVIA_CONTROL_SECONDS=30 taskset -c 6,7
//     build/bench/bench_control_cost --benchmark_filter=HeadlessPointerMoves &
//   perf stat -e context-switches,task-clock -p <pid> -- sleep 20
#include <benchmark/benchmark.h>

#include <openssl/ssl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/blocking_tls_client.hpp"
#include "bench/measures.hpp"
#include "core/input/input_command.hpp"
#include "core/json/json.hpp"
#include "core/records/handshake.hpp"
#include "core/wire/frame.hpp"
#include "core/wire/message_kind.hpp"
#include "core/records/capture_source.hpp"
#include "core/records/screen_acknowledgement.hpp"
#include "core/records/screen_media_frame.hpp"
#include "core/records/screen_selection.hpp"
#include "core/records/screen_video_format.hpp"
#include "platform/openssl/tls_context.hpp"
#include "testing/child_process.hpp"
#include "testing/colour_window.hpp"
#include "testing/free_port.hpp"
#include "testing/host_program.hpp"
#include "testing/private_desktop.hpp"
#include "testing/private_network.hpp"
#include "testing/private_session_bus.hpp"
#include "testing/test_phone.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

using namespace orvia::testing;
using Clock = std::chrono::steady_clock;


enum class Start { desktop, headless, sharedWindow, sharedDisplay };
enum class Load { pings, pointerMoves };

int perSecond(Load load) { return load == Load::pings ? 50 : 480; }

double setting(const char* name, double fallback) {
    const char* text = std::getenv(name);
    const double value = text ? std::atof(text) : 0;
    return value > 0 ? value : fallback;
}

// Pins this process to the last two cores it may use.
void pinToTwoCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= 2) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 2; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof two, &two);
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What every live thread of `pid` has used so far: processor time in
// seconds, and how often a thread was switched off its core (it waited, or
// was made to wait).
struct Usage {
    double seconds = 0;
    long long switches = 0;
};

long long statusField(const std::string& text, const std::string& name) {
    const auto at = text.find("\n" + name + ":");
    return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + name.size() + 2);
}

Usage usage(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    Usage total;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long nanoseconds = 0;
        if (in >> nanoseconds) total.seconds += static_cast<double>(nanoseconds) / 1e9;
        const std::string status = "\n" + readText(task.path() / "status");
        total.switches += statusField(status, "voluntary_ctxt_switches") +
                          statusField(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

// Sends `count` messages `rate` a second. A late turn of this thread is not
// made up by a burst (the host refuses more input in a second than its
// limit): the schedule moves on from the late message.
template <class Send>
void paced(int rate, int count, Send send) {
    const auto slot = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        next = std::max(next + slot, Clock::now() + slot / 2);
        send(i);
    }
}

// The frame of one pointer move, as the phone sends it, for the picture of
// `generation`.
InputCommand pointerMove(int i, std::uint32_t generation = 0) {
    // Coordinates are fractions of the shared picture.
    InputCommand move(InputCommand::Action::move, 0.25 + (i % 500) / 1000.0, 0.25 + (i % 300) / 1000.0, "", 0, 0);
    move.generation = generation;
    return move;
}

std::size_t frameSize(Load load) {
    return load == Load::pings ? frameHeaderSize : frameHeaderSize + json::encodeBytes(pointerMove(0)).size();
}

// The real host with one controller.
class OurServer {
public:
    // On the display named `display` when given, else headless; with
    // `sharedWindow` the phone shares that window of it, with
    // `shareDisplay` the whole display.
    explicit OurServer(const std::optional<std::string>& display, const ColourWindow* sharedWindow = nullptr,
                       bool shareDisplay = false) {
        std::vector<std::string> environment{"-u", "WAYLAND_DISPLAY"};
        if (display) {
            bus_ = PrivateSessionBus::start();
            if (!bus_) throw std::runtime_error("no session bus");
            environment.insert(environment.end(),
                               {"DBUS_SESSION_BUS_ADDRESS=" + bus_->address(), "DISPLAY=" + *display});
        } else {
            environment.insert(environment.end(), {"-u", "DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS"});
        }
        home_.emplace(environment);
        std::filesystem::create_directories(home_->root() / "config/orvia");
        std::ofstream(home_->root() / "config/orvia/permissions.json")
            << R"({"screenRecording": true, "accessibility": true})";
        const auto pin = runProgram(home_->command({"--identity-pin"}), 30);
        if (pin.exitCode != 0) throw std::runtime_error("no identity: " + pin.output);
        macPin_ = pin.output.substr(0, 64);
        home_->pair(phone_.pin());
        // The program's log goes to a file, not into the benchmark's table.
        std::vector<std::string> command{"sh", "-c", "exec \"$@\" >\"$0\" 2>&1", (home_->root() / "host.log").string()};
        for (const auto& argument : home_->command({})) command.push_back(argument);
        host_.emplace(command);
        if (!hostListens(30)) throw std::runtime_error("the host never listened: " + log());
        const TlsContext context = makeTlsContext(phone_.identity(), [pin = macPin_](const std::string& offered) {
            return offered == pin;
        });
        control_.emplace(controlPort, context.get());
        send(MessageKind::hello, json::encodeBytes(Hello::named("Bench iPhone")));
        const auto welcome = awaitKind(MessageKind::welcome);
        if (sharedWindow) share(welcome.decode<Welcome>(), "window:" + std::to_string(sharedWindow->id()));
        if (shareDisplay) share(welcome.decode<Welcome>(), std::nullopt);
    }
    ~OurServer() {
        phone_.close();
        control_.reset();
        if (host_) host_->stop(10);
    }
    OurServer(const OurServer&) = delete;
    OurServer& operator=(const OurServer&) = delete;

    pid_t pid() const { return host_->pid(); }

    void send(Load load, int i) {
        if (load == Load::pings) {
            send(MessageKind::ping);
            awaitKind(MessageKind::pong);
        } else {
            // Straight to the channel, one frame a move, as the phone's own
            // coalescing of moves would make the count uncertain.
            send(MessageKind::input, json::encodeBytes(pointerMove(i, generation_)));
            // What the host sent meanwhile is read now and then, as the phone
            // reads it; pictures the moves bring (the shared display shows
            // the pointer) are acknowledged about 60 times a second, or the
            // host would stop the stream as unanswered.
            if (i % 8 == 7) {
                drain();
                acknowledgeFrames();
            }
        }
    }

    // Lets the last messages arrive, and proves the controller still holds.
    void settle() {
        send(MessageKind::ping);
        awaitKind(MessageKind::pong);
        acknowledgeFrames();
    }

private:
    // Attaches the video channel and selects the source `id` (the first
    // display when absent); its picture's generation is then the one pointer
    // moves refer to.
    void share(const Welcome& welcome, std::optional<std::string> id) {
        phone_.connect(videoPort, macPin_);
        if (!phone_.awaitReady()) throw std::runtime_error("no video channel");
        sharing_ = true;
        phone_.sendValue(MessageKind::attachVideo, VideoAttachment{welcome.session});
        const auto listed = [&] {
            for (const auto& source : awaitKind(MessageKind::catalog).decode<std::vector<CaptureSource>>()) {
                if (!id && source.id.starts_with("display:")) id = source.id;
                if (source.id == id) return true;
            }
            return false;
        };
        if (!listed()) throw std::runtime_error("the source is not in the catalog: " + log());
        const auto requestID = Uuid::random();
        send(MessageKind::selectSource, json::encodeBytes(SourceSelection{*id, requestID}));
        for (;;) {
            const auto message = phone_.awaitKind(MessageKind::videoFormat);
            if (!message) throw std::runtime_error("the stream never started: " + log());
            const auto format = message->decode<VideoFormat>();
            if (format.selectionID == requestID) {
                generation_ = format.generation;
                break;
            }
        }
        acknowledgeFrames();
    }

    // Acknowledges every picture not yet acknowledged, as the phone does.
    void acknowledgeFrames() {
        if (!sharing_) return;
        while (const auto frame = phone_.awaitKind(MessageKind::videoFrame, 0)) {
            const auto header = MediaFrame::decodeHeader(frame->body);
            phone_.sendValue(MessageKind::videoAck, VideoAcknowledgement{header.generation, header.sequence});
        }
    }

    void send(MessageKind kind, const Bytes& body = {}) {
        const Bytes frame = writeFrame(kind, body);
        control_->write(frame.data(), frame.size());
    }

    // Reads the control channel until a message of `kind` comes; what comes
    // before it is kept for a later wait.
    WireMessage awaitKind(MessageKind kind) {
        for (;;) {
            const auto found = std::find_if(unread_.begin(), unread_.end(),
                                            [&](const WireMessage& message) { return message.kind == kind; });
            if (found != unread_.end()) {
                WireMessage message = std::move(*found);
                unread_.erase(unread_.begin(), found + 1);
                return message;
            }
            try {
                receive();
            } catch (const std::exception& error) {
                throw std::runtime_error(std::string(error.what()) + " waiting for " + std::string(messageKindName(kind)) +
                                         ": " + log());
            }
        }
    }

    // Reads what the host has sent so far, without waiting for more.
    void drain() {
        while (control_->readable()) receive();
        unread_.clear();
    }

    void receive() {
        std::uint8_t buffer[16384];
        const std::size_t count = control_->read(buffer, sizeof buffer);
        for (auto& message : reader_.append(buffer, count)) {
            if (message.kind == MessageKind::failure) failure_.assign(message.body.begin(), message.body.end());
            unread_.push_back(std::move(message));
        }
    }

    std::string log() const {
        return "after \"" + failure_ + "\"; " + readText(home_->root() / "host.log");
    }

    std::optional<PrivateSessionBus> bus_;
    std::optional<HostProgramHome> home_;
    std::string macPin_;
    // The phone: its identity, and its video channel while a source is
    // shared. Its control channel is a blocking client, as the reference's.
    TestPhone phone_;
    std::optional<bench::BlockingTlsClient> control_;
    MessageReader reader_;
    std::deque<WireMessage> unread_;
    std::string failure_;  // the last failure the host reported on the control channel
    bool sharing_ = false;
    std::uint32_t generation_ = 0;
    std::optional<ChildProcess> host_;
};

// `openssl s_server -rev` and a blocking TLS client of it.
class ReferenceServer {
public:
    explicit ReferenceServer(std::size_t lineSize) : line_(lineSize - 1, 'a') {
        line_ += '\n';
        folder_ = std::filesystem::temp_directory_path() / ("control-cost-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        const auto key = (folder_ / "key.pem").string();
        const auto certificate = (folder_ / "certificate.pem").string();
        const auto made = runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", certificate,
                                      "-subj", "/CN=bench", "-days", "1"},
                                     30);
        if (made.exitCode != 0) throw std::runtime_error("no key for the echo server");
        const auto port = freePort();
        server_.emplace(std::vector<std::string>{"sh", "-c", "exec \"$@\" >/dev/null 2>&1", "openssl", "openssl",
                                                 "s_server", "-quiet", "-tls1_3", "-rev", "-accept",
                                                 "127.0.0.1:" + std::to_string(port), "-cert", certificate, "-key",
                                                 key});
        if (!waitUntil([&] { return acceptsOnLoopback(port); }, 30)) throw std::runtime_error("s_server not up");
        const TlsContext context(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
        client_.emplace(port, context.get());  // the connection holds its own reference
    }
    ~ReferenceServer() {
        client_.reset();
        if (server_) server_->stop(10);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    pid_t pid() const { return server_->pid(); }

    // One line out, its reversed line back.
    void send() {
        client_->write(line_.data(), line_.size());
        std::size_t received = 0;
        char buffer[4096];
        while (received < line_.size()) received += client_->read(buffer, sizeof buffer);
    }

private:
    std::string line_;
    std::filesystem::path folder_;
    std::optional<ChildProcess> server_;
    std::optional<bench::BlockingTlsClient> client_;
};

// A window on `desktop` that its window manager manages (one still
// starting up may miss a window mapped in that moment: it is mapped again):
// 640 x 480 at (200, 120), or the whole 1280 x 720 desktop with `whole`.
std::optional<ColourWindow> managedWindow(PrivateDesktop& desktop, bool whole = false) {
    std::optional<ColourWindow> window;
    if (whole) {
        window.emplace(desktop.name(), 0, 0, 1280, 720, 0x00c000);
    } else {
        window.emplace(desktop.name(), 200, 120, 640, 480, 0x00c000);
    }
    const auto managed = [&] {
        for (const auto& listed : desktop.windows())
            if (listed.id == window->id() && listed.wmState == 1) return true;
        return false;
    };
    for (int attempt = 0; attempt < 10 && !waitUntil(managed, 3); ++attempt) window->remap();
    if (!managed()) throw std::runtime_error("the window manager never took the window");
    return window;
}

// The server's processor time (microseconds) and switches per message over
// one round.
struct Cost {
    double microseconds = 0;
    double switches = 0;
};

template <class Send>
Cost measureRound(pid_t pid, int rate, int count, Send send) {
    const Usage before = usage(pid);
    paced(rate, count, send);
    const Usage after = usage(pid);
    return {(after.seconds - before.seconds) * 1e6 / count,
            static_cast<double>(after.switches - before.switches) / count};
}

void BM_ControlCost(benchmark::State& state, Start start, Load load) {
    // The X server starts before the namespace: inside it every abstract X
    // socket looks free, so Xvfb could take the number of a display in use
    // outside. The namespace comes before any thread, for the host's fixed
    // ports.
    static const auto shared = VirtualDisplay::available() ? std::make_shared<VirtualDisplay>(1280, 720) : nullptr;
    static const auto managed =
        PrivateDesktop::available() ? std::make_shared<PrivateDesktop>(false, 1280, 720) : nullptr;
    static const bool isolated = enterPrivateNetwork();
    pinToTwoCores();
    if (!isolated) {
        state.SkipWithError("no private network namespace for the host's fixed ports");
        return;
    }
    if (start == Start::desktop && (!shared || !programExists("dbus-daemon"))) {
        state.SkipWithError("Xvfb or dbus-daemon missing");
        return;
    }
    if ((start == Start::sharedWindow || start == Start::sharedDisplay) &&
        (!managed || !programExists("dbus-daemon"))) {
        state.SkipWithError("Xvfb, openbox, xdotool or dbus-daemon missing");
        return;
    }
    if (!programExists("openssl")) {
        state.SkipWithError("openssl missing");
        return;
    }
    const double seconds = setting("ORVIA_CONTROL_SECONDS", 10);
    const int rounds = static_cast<int>(setting("ORVIA_CONTROL_ROUNDS", 5));
    const int rate = perSecond(load);
    const int count = static_cast<int>(seconds * rate);
    const bool hostOnly = setting("ORVIA_CONTROL_HOST_ONLY", 0) > 0;

    for (auto _ : state) {
      try {
        // With the display shared, the window covers the desktop and shows
        // where the pointer is.
        const bool onDesktop = start == Start::sharedWindow || start == Start::sharedDisplay;
        std::optional<ColourWindow> window;
        if (onDesktop) window = managedWindow(*managed, start == Start::sharedDisplay);
        std::optional<std::string> display;
        if (start == Start::desktop) display = shared->name();
        if (onDesktop) display = managed->name();
        OurServer ours(display, start == Start::sharedWindow ? &*window : nullptr, start == Start::sharedDisplay);
        // The host's own window, mapped after it, would lie under the moves
        // and answer each with its hover painting: the desktop's window goes
        // in front, as the application a user controls from the phone.
        if (start == Start::sharedDisplay &&
            !managed->xdotool({"windowactivate", "--sync", std::to_string(window->id())}))
            throw std::runtime_error("the desktop's window did not come to the front");
        std::optional<ReferenceServer> reference;
        if (!hostOnly) reference.emplace(frameSize(load));
        // Settled: the start's work is done, the channel is warm.
        for (int i = 0; i < 3; ++i) ours.settle();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const Usage idleBefore = usage(ours.pid());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double idle = (usage(ours.pid()).seconds - idleBefore.seconds) / 2 * 1e6;
        ours.settle();
        if (hostOnly) std::fprintf(stderr, "host pid %d\n", static_cast<int>(ours.pid()));

        std::vector<Cost> ourCosts, referenceCosts;
        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) {
            // The pointer starts in a corner; the moves must be injected
            // (past the window's checks, when a window is shared) to bring
            // it into the middle of the shared picture.
            if (window) managed->xdotool({"mousemove", "0", "0"});
            ourCosts.push_back(measureRound(ours.pid(), rate, count, [&](int i) { ours.send(load, i); }));
            ours.settle();
            if (start == Start::sharedWindow) {
                const auto [x, y] = window->pointer();
                if (x < 200 || x >= 840 || y < 120 || y >= 600)
                    throw std::runtime_error("the moves did not reach the shared window");
            }
            if (start == Start::sharedDisplay) {
                // Moves land between a quarter and three quarters of the
                // 1280 x 720 display.
                const auto [x, y] = window->pointer();
                if (x < 320 || x > 960 || y < 180 || y > 540)
                    throw std::runtime_error("the moves did not reach the shared display");
            }
            if (hostOnly) {
                std::fprintf(stderr, "round %d: ours %.1f us (%.2f switches)\n", r + 1,
                             ourCosts.back().microseconds, ourCosts.back().switches);
                continue;
            }
            // Our phone pings once a second meanwhile, as a connected phone
            // does: a round longer than the host's silence limit would end
            // its session.
            referenceCosts.push_back(measureRound(reference->pid(), rate, count, [&](int i) {
                reference->send();
                if (i % rate == rate - 1) ours.settle();
            }));
            ratios.push_back(ourCosts.back().microseconds / referenceCosts.back().microseconds);
            std::fprintf(stderr,
                         "round %d: ours %.1f us (%.2f switches), reference %.1f us (%.2f switches), ratio %.2f\n",
                         r + 1, ourCosts.back().microseconds, ourCosts.back().switches,
                         referenceCosts.back().microseconds, referenceCosts.back().switches, ratios.back());
        }
        const auto median = [](const std::vector<Cost>& costs, double Cost::*field) {
            std::vector<double> values;
            for (const auto& cost : costs) values.push_back(cost.*field);
            return percentile(values, 0.5);
        };
        state.counters["us_per_message"] = median(ourCosts, &Cost::microseconds);
        state.counters["switches_per_message"] = median(ourCosts, &Cost::switches);
        if (!hostOnly) {
            state.counters["ref_us_per_message"] = median(referenceCosts, &Cost::microseconds);
            state.counters["ref_switches_per_message"] = median(referenceCosts, &Cost::switches);
            state.counters["ratio_median"] = percentile(ratios, 0.5);
            state.counters["ratio_low"] = *std::min_element(ratios.begin(), ratios.end());
            state.counters["ratio_high"] = *std::max_element(ratios.begin(), ratios.end());
        }
        state.counters["idle_us_per_s"] = idle;
        state.counters["per_second"] = rate;
      } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
      }
    }
}

BENCHMARK_CAPTURE(BM_ControlCost, DesktopPings, Start::desktop, Load::pings)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ControlCost, DesktopPointerMoves, Start::desktop, Load::pointerMoves)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ControlCost, WindowPointerMoves, Start::sharedWindow, Load::pointerMoves)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ControlCost, DisplayPointerMoves, Start::sharedDisplay, Load::pointerMoves)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ControlCost, HeadlessPings, Start::headless, Load::pings)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ControlCost, HeadlessPointerMoves, Start::headless, Load::pointerMoves)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace orvia
