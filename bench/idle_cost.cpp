// The application's idle cost: the real OrviaMac program, started as a user
// starts it and left alone with no phone connected, measured from outside
// through /proc: the CPU time of all its threads over 60 s (as % of one
// core), its wake-ups (context switches) per second, and its memory (RSS,
// PSS and private pages). Goal: under 1 % of one core and under 60 MB.
//
// Four starts, each in a fresh home folder and a private network namespace
// (the host listens on its fixed ports):
//   DesktopShown   on a private Xvfb (1920 x 1080, no window manager, no
//                  tray), the main window as the start leaves it: shown;
//   DesktopHidden  the same, then the window closed as a window manager's
//                  close button closes it (WM_DELETE_WINDOW), which hides it;
//   Headless       no display;
//   DesktopHiddenWithAudioServer  DesktopHidden with a private PulseAudio
//                  server, as on a desktop with sound.
// Without the audio server the program finds none (PULSE_SERVER names a
// socket that does not exist), and no session bus.
//
//   build/bench/bench_idle_cost --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// ORVIA_IDLE_SECONDS shortens or lengthens the measured span (default 60).
// The figures are the program's own CPU time, so other load on the machine
// matters little; the wall time of each run is the span plus the start.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_figures.hpp"
#include "testing/child_process.hpp"
#include "testing/host_program.hpp"
#include "testing/private_network.hpp"
#include "testing/private_pulse_server.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

using namespace std::chrono_literals;

enum class Start { desktopShown, desktopHidden, headless, desktopHiddenWithAudioServer };

constexpr double settleSeconds = 5;

double idleSeconds() {
    const char* text = std::getenv("ORVIA_IDLE_SECONDS");
    const double seconds = text ? std::atof(text) : 60;
    return seconds > 0 ? seconds : 60;
}

struct ThreadSample {
    std::string name;
    long ticks = 0;
    long long switches = 0;
};

struct Sample {
    long ticks = 0;  // whole process, dead threads included
    std::map<std::string, ThreadSample> threads;
};

Sample sample(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    Sample result;
    result.ticks = cpuTicks(proc / "stat");
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ignored)) {
        ThreadSample thread;
        thread.name = readText(task.path() / "comm");
        if (!thread.name.empty() && thread.name.back() == '\n') thread.name.pop_back();
        thread.ticks = cpuTicks(task.path() / "stat");
        const std::string status = "\n" + readText(task.path() / "status");
        thread.switches = procField(status, "voluntary_ctxt_switches") + procField(status, "nonvoluntary_ctxt_switches");
        result.threads[task.path().filename().string()] = thread;
    }
    return result;
}

// The program's top-level windows on the display, found by _NET_WM_PID.
class ProgramWindows {
public:
    explicit ProgramWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) throw std::runtime_error("Cannot open " + display);
    }
    ~ProgramWindows() { XCloseDisplay(display_); }
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    // The program's viewable top-level window, if any.
    std::optional<Window> shown(pid_t pid) {
        const Atom wmPid = XInternAtom(display_, "_NET_WM_PID", False);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid)
                found = children[i];
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return found;
    }

    // What a window manager sends when the user clicks the close button.
    void close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    Display* display_;
};

// One start of the program and its measurement.
void idleCost(benchmark::State& state, Start start) {
    // One X server for every start, started before the namespace: the
    // program reaches it through its socket file; each start comes after the
    // last one ended.
    static const auto shared =
        testing::VirtualDisplay::available() ? std::make_shared<testing::VirtualDisplay>(1920, 1080) : nullptr;
    static const bool privateNetwork = testing::enterPrivateNetwork();
    if (!privateNetwork && testing::acceptsOnLoopback(47470)) {
        state.SkipWithError("No private network, and the host's port is taken.");
        return;
    }
    const bool onDisplay = start != Start::headless;
    if (onDisplay && !shared) {
        state.SkipWithError("Xvfb is not installed.");
        return;
    }
    const double seconds = idleSeconds();
    for (auto _ : state) {
        std::shared_ptr<testing::VirtualDisplay> display;
        std::unique_ptr<testing::PrivatePulseServer> audioServer;
        std::vector<std::string> environment{"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "WAYLAND_DISPLAY"};
        if (onDisplay) {
            display = shared;
            environment.push_back("DISPLAY=" + display->name());
        } else {
            environment.insert(environment.end(), {"-u", "DISPLAY"});
        }
        if (start == Start::desktopHiddenWithAudioServer) {
            audioServer = std::make_unique<testing::PrivatePulseServer>();
            for (const auto& entry : audioServer->environment()) environment.push_back(entry);
        }
        testing::HostProgramHome home(environment);
        if (!audioServer) {
            std::filesystem::create_directories(home.root() / "runtime");
            std::filesystem::permissions(home.root() / "runtime", std::filesystem::perms::owner_all);
            environment = {"XDG_RUNTIME_DIR=" + (home.root() / "runtime").string(),
                           "PULSE_SERVER=unix:" + (home.root() / "no-audio-server").string()};
        } else {
            environment.clear();
        }
        // The program's log goes to a file, not into the benchmark's table.
        const auto log = home.root() / "program.log";
        std::vector<std::string> command{"sh", "-c", "exec \"$@\" >\"$0\" 2>&1", log.string()};
        for (const auto& argument : home.command({})) command.push_back(argument);
        testing::ChildProcess program(command, environment);
        // sh execs env, env execs the program: one process id throughout.
        const pid_t pid = program.pid();

        if (!testing::hostListens(30)) {
            state.SkipWithError(("The program did not start listening:\n" + readText(log)).c_str());
            return;
        }
        std::unique_ptr<ProgramWindows> windows;
        if (onDisplay) {
            windows = std::make_unique<ProgramWindows>(display->name());
            if (!testing::waitUntil([&] { return windows->shown(pid).has_value(); }, 30)) {
                state.SkipWithError("The program showed no window.");
                return;
            }
            if (start != Start::desktopShown) {
                windows->close(*windows->shown(pid));
                if (!testing::waitUntil([&] { return !windows->shown(pid).has_value(); }, 10)) {
                    state.SkipWithError("The window did not hide when closed.");
                    return;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));

        const Sample before = sample(pid);
        const auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const Sample after = sample(pid);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const Memory used = memory(pid);
        if (!program.running()) {
            state.SkipWithError(("The program ended:\n" + readText(log)).c_str());
            return;
        }
        program.stop();

        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        const auto percent = [&](long ticks) { return 100.0 * static_cast<double>(ticks) / tick / elapsed; };
        long long switches = 0;
        std::ostringstream busiest;
        busiest << std::fixed << std::setprecision(2);
        for (const auto& [id, thread] : after.threads) {
            const auto was = before.threads.find(id);
            const long ticks = thread.ticks - (was != before.threads.end() ? was->second.ticks : 0);
            const long long woke = thread.switches - (was != before.threads.end() ? was->second.switches : 0);
            switches += woke;
            if (ticks > 0 || woke > elapsed)
                busiest << ' ' << thread.name << '=' << percent(ticks) << "%/" << static_cast<long long>(woke / elapsed)
                        << "Hz";
        }
        state.counters["cpu_percent"] = percent(after.ticks - before.ticks);
        state.counters["wakeups_per_s"] = static_cast<double>(switches) / elapsed;
        state.counters["rss_MB"] = used.rssMegabytes;
        state.counters["pss_MB"] = used.pssMegabytes;
        state.counters["private_MB"] = used.privateMegabytes;
        state.counters["threads"] = used.threads;
        state.SetLabel(busiest.str().empty() ? "no thread woke" : busiest.str().substr(1));
    }
}

BENCHMARK_CAPTURE(idleCost, DesktopShown, Start::desktopShown)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idleCost, DesktopHidden, Start::desktopHidden)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idleCost, Headless, Start::headless)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idleCost, DesktopHiddenWithAudioServer, Start::desktopHiddenWithAudioServer)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvia
