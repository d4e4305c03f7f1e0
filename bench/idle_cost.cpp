// The application's idle cost: the real OrviaMac program, started as a user
// starts it and left alone with no phone connected, measured from outside
// through /proc: the CPU time of all its threads over 60 s (as % of one
// core), its wake-ups (context switches) per second, and its memory (RSS,
// PSS and private pages). Goal: under 1 % of one core and under 60 MB.
//
// Four starts, each in a fresh home folder and a private network namespace
// (the host listens on its fixed ports):
//   DesktopShown   on a private desktop (Xvfb at 1920 x 1080, openbox and a
//                  tray), the main window as the start leaves it: shown;
//   DesktopHidden  the same, then the window closed through the window
//                  manager, which hides it behind the status icon;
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
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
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
#include "testing/private_desktop.hpp"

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

// The program's main window on the desktop: managed, normal, outside the
// tray.
std::optional<testing::DesktopWindow> mainWindow(testing::PrivateDesktop& desktop) {
    std::optional<testing::DesktopWindow> found;
    for (const auto& window : desktop.windows()) {
        if (window.instance != "OrviaMac" || window.inTray || window.overrideRedirect) continue;
        if (std::find(window.types.begin(), window.types.end(), "_NET_WM_WINDOW_TYPE_NORMAL") == window.types.end())
            continue;
        if (found) return std::nullopt;
        found = window;
    }
    return found;
}

bool trayIconShown(testing::PrivateDesktop& desktop) {
    for (const auto& window : desktop.windows())
        if (window.instance == "OrviaMac" && window.inTray && window.viewable) return true;
    return false;
}

// One start of the program and its measurement.
void idleCost(benchmark::State& state, Start start) {
    // One X server for every start, started before the namespace: the
    // program reaches it through its socket file; each start comes after the
    // last one ended.
    static const auto shared =
        testing::PrivateDesktop::available() ? std::make_shared<testing::PrivateDesktop>(true, 1920, 1080) : nullptr;
    static const bool privateNetwork = testing::enterPrivateNetwork();
    if (!privateNetwork && testing::acceptsOnLoopback(47470)) {
        state.SkipWithError("No private network, and the host's port is taken.");
        return;
    }
    const bool onDisplay = start != Start::headless;
    if (onDisplay && !shared) {
        state.SkipWithError("Xvfb, openbox, trayer or xdotool is not installed.");
        return;
    }
    const double seconds = idleSeconds();
    for (auto _ : state) {
        std::shared_ptr<testing::PrivateDesktop> display;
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
        if (onDisplay) {
            if (!testing::waitUntil([&] { return mainWindow(*display) && mainWindow(*display)->viewable; }, 30)) {
                state.SkipWithError("The program showed no window.");
                return;
            }
            if (start != Start::desktopShown) {
                // Closed through the window manager, as a user closes it;
                // with the status icon in the tray it hides.
                if (!testing::waitUntil([&] { return trayIconShown(*display); }, 30)) {
                    state.SkipWithError("The program showed no status icon.");
                    return;
                }
                display->closeWindow(mainWindow(*display)->id);
                if (!testing::waitUntil([&] { return mainWindow(*display) && !mainWindow(*display)->viewable; }, 10)) {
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
