// The cost of starting the real OrviaMac program, each figure beside its
// reference in the same run, ours and the reference in alternating rounds:
//
//   PrintSwitch      `OrviaMac --identity-pin` from exec to its end, against
//                    `openssl s_server` from exec to accepting TLS clients;
//   HostListening    the host (no display) from exec to its control port
//                    accepting, against the same s_server start;
//   DesktopListening the desktop application on a private Xvfb, the same;
//   DesktopIdle      the desktop application with its window shown, left
//                    alone: its RSS against a minimal Qt 6 window with a tray
//                    icon (bench/reference/tray_window.cpp), its CPU against
//                    that window with a 60 Hz timer.
//
// Every start runs in a private network namespace, with the identity made
// before the rounds (a start as every start after the first), no audio server
// and no session bus. Each figure prints the median of each side, the ratio
// of the medians and the smallest and largest ratio of one round's pair.
//
//   build/bench/bench_startup_cost
// ORVIA_STARTUP_ROUNDS sets the rounds of the timed starts (default 15),
// ORVIA_STARTUP_IDLE_SECONDS the idle span of each desktop round (default 10,
// three rounds).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/measures.hpp"
#include "bench/process_figures.hpp"
#include "session/host_environment.hpp"
#include "testing/child_process.hpp"
#include "testing/host_program.hpp"
#include "testing/private_network.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t referencePort = 4433;
constexpr double settleSeconds = 3;

int setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : fallback;
    return value > 0 ? value : fallback;
}

// Both sides of one figure, one value of each per round.
struct Pairs {
    std::vector<double> ours, reference;
};

struct Summary {
    double ours = 0, reference = 0, ratio = 0, low = 0, high = 0;
};

Summary summarise(const Pairs& pairs) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < pairs.ours.size(); ++i) ratios.push_back(pairs.ours[i] / pairs.reference[i]);
    Summary summary;
    summary.ours = percentile(pairs.ours, 0.5);
    summary.reference = percentile(pairs.reference, 0.5);
    summary.ratio = summary.ours / summary.reference;
    summary.low = percentile(ratios, 0);
    summary.high = percentile(ratios, 1);
    return summary;
}

// The counters of one figure, named with `name`, and its text.
std::string report(benchmark::State& state, const Pairs& pairs, const std::string& name, const std::string& unit) {
    const Summary summary = summarise(pairs);
    state.counters[name + "ours_" + unit] = summary.ours;
    state.counters[name + "reference_" + unit] = summary.reference;
    state.counters[name + "ratio"] = summary.ratio;
    state.counters[name + "ratio_low"] = summary.low;
    state.counters[name + "ratio_high"] = summary.high;
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << name << "ratio " << summary.ratio << " (rounds " << summary.low
         << "-" << summary.high << ", " << pairs.ours.size() << " rounds)";
    return text.str();
}

// The X server starts before the network namespace: inside it every abstract
// X socket looks free, so Xvfb could take the number of a display in use
// outside, whose file socket the namespaces share.
testing::VirtualDisplay* display() {
    static const auto shared =
        testing::VirtualDisplay::available() ? std::make_shared<testing::VirtualDisplay>(1920, 1080) : nullptr;
    return shared.get();
}

// What every start shares: the private network, the program's folders with
// its identity made, the reference server's certificate.
class Bench {
public:
    Bench() : privateNetwork_((display(), testing::enterPrivateNetwork())), home_({"-u", "DBUS_SESSION_BUS_ADDRESS", "-u",
                                                                      "WAYLAND_DISPLAY", "-u", "DISPLAY"}) {
        const auto root = home_.root();
        const auto made = testing::runProgram(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", (root / "key.pem").string(), "-out", (root / "cert.pem").string(), "-days", "2", "-subj",
             "/CN=reference"},
            30);
        if (made.exitCode != 0) throw std::runtime_error("openssl cannot make the reference's certificate.");
        if (testing::runProgram(home_.command({"--identity-pin"}), 30, environment()).exitCode != 0)
            throw std::runtime_error("The program cannot make its identity.");
    }

    bool privateNetwork() const { return privateNetwork_; }

    // The program's environment beside home_'s: no audio server.
    std::vector<std::string> environment(const std::string& display = {}) const {
        std::vector<std::string> entries{"XDG_RUNTIME_DIR=" + home_.runtime().string(),
                                         "PULSE_SERVER=unix:" + (home_.root() / "no-audio-server").string()};
        if (!display.empty()) entries.push_back("DISPLAY=" + display);
        return entries;
    }

    // The program's command line with `arguments`; on `display`, when given.
    std::vector<std::string> program(const std::vector<std::string>& arguments, const std::string& display = {}) const {
        auto command = home_.command(arguments);
        // After env's own "-u DISPLAY", with the assignments before the program.
        if (!display.empty()) {
            const auto program = std::find(command.begin(), command.end(), testing::orviaMacProgram().string());
            command.insert(program, "DISPLAY=" + display);
        }
        return quiet(command);
    }

    std::vector<std::string> reference() const {
        const auto root = home_.root();
        return quiet({"env", "openssl", "s_server", "-quiet", "-accept", std::to_string(referencePort), "-cert",
                      (root / "cert.pem").string(), "-key", (root / "key.pem").string()});
    }

private:
    // Through sh, whose output goes nowhere; sh execs the command, so the
    // process id stays the program's.
    static std::vector<std::string> quiet(const std::vector<std::string>& command) {
        std::vector<std::string> wrapped{"sh", "-c", "exec \"$@\" >/dev/null 2>&1", "sh"};
        wrapped.insert(wrapped.end(), command.begin(), command.end());
        return wrapped;
    }

    bool privateNetwork_;
    testing::HostProgramHome home_;
};

Bench& bench() {
    static Bench shared;
    return shared;
}

// Milliseconds from starting `command` until `ready` holds for it; the
// process is left running in `started`.
double startUntil(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                  const std::function<bool(testing::ChildProcess&)>& ready,
                  std::unique_ptr<testing::ChildProcess>& started) {
    const auto began = Clock::now();
    started = std::make_unique<testing::ChildProcess>(command, environment);
    if (!testing::waitUntil([&] { return ready(*started); }, 30))
        throw std::runtime_error("Not ready within 30 s: " + command.back());
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

bool listens(std::uint16_t port) { return testing::acceptsOnLoopback(port); }

double referenceStart() {
    std::unique_ptr<testing::ChildProcess> server;
    const double took = startUntil(bench().reference(), {}, [](auto&) { return listens(referencePort); }, server);
    server->stop();
    return took;
}

enum class Start { printSwitch, host, desktop };

void startCost(benchmark::State& state, Start start) {
    if (start == Start::desktop && !display()) {
        state.SkipWithError("Xvfb is not installed.");
        return;
    }
    if (!bench().privateNetwork()) {
        state.SkipWithError("No private network namespace.");
        return;
    }
    const std::string screen = start == Start::desktop ? display()->name() : std::string();
    const std::uint16_t controlPort = HostOptions{}.controlPort;
    const int rounds = setting("ORVIA_STARTUP_ROUNDS", 15);
    for (auto _ : state) {
        Pairs pairs;
        for (int round = 0; round < rounds; ++round) {
            pairs.reference.push_back(referenceStart());
            std::unique_ptr<testing::ChildProcess> program;
            if (start == Start::printSwitch) {
                pairs.ours.push_back(startUntil(bench().program({"--identity-pin"}), bench().environment(),
                                                [](testing::ChildProcess& child) { return !child.running(); }, program));
            } else {
                pairs.ours.push_back(startUntil(bench().program({}, screen), bench().environment(screen),
                                                [&](auto&) { return listens(controlPort); }, program));
            }
            program->stop();
        }
        state.SetLabel(report(state, pairs, "", "ms"));
    }
}

// CPU (% of one core) over `seconds` and RSS (MB) of a program left alone
// after it settled.
struct Idle {
    double cpuPercent = 0, rssMegabytes = 0;
};

Idle idle(const std::vector<std::string>& command, const std::vector<std::string>& environment, double seconds) {
    testing::ChildProcess program(command, environment);
    std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
    const std::filesystem::path stat = "/proc/" + std::to_string(program.pid()) + "/stat";
    const long before = cpuTicks(stat);
    const auto began = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long after = cpuTicks(stat);
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    Idle result;
    result.rssMegabytes = memory(program.pid()).rssMegabytes;
    if (!program.running()) throw std::runtime_error("The program ended: " + command.back());
    program.stop();
    result.cpuPercent = 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                        elapsed;
    return result;
}

void desktopIdle(benchmark::State& state) {
    if (!display()) {
        state.SkipWithError("Xvfb is not installed.");
        return;
    }
    if (!bench().privateNetwork()) {
        state.SkipWithError("No private network namespace.");
        return;
    }
    const std::string screen = display()->name();
    const double seconds = setting("ORVIA_STARTUP_IDLE_SECONDS", 10);
    const std::vector<std::string> reference{ORVIA_REFERENCE_TRAY_WINDOW};
    const std::vector<std::string> environment{"DISPLAY=" + screen};
    for (auto _ : state) {
        Pairs memoryPairs, cpuPairs;
        for (int round = 0; round < 3; ++round) {
            const Idle ours = idle(bench().program({}, screen), bench().environment(screen), seconds);
            const Idle window = idle(reference, environment, seconds);
            auto timed = reference;
            timed.push_back("--timer");
            const Idle ticking = idle(timed, environment, seconds);
            memoryPairs.ours.push_back(ours.rssMegabytes);
            memoryPairs.reference.push_back(window.rssMegabytes);
            // A program that used no tick at all counts as one tick's worth.
            const double tickPercent = 100.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
            cpuPairs.ours.push_back(std::max(ours.cpuPercent, tickPercent));
            cpuPairs.reference.push_back(std::max(ticking.cpuPercent, tickPercent));
        }
        const std::string memoryText = report(state, memoryPairs, "rss_", "MB");
        state.SetLabel(memoryText + ", " + report(state, cpuPairs, "cpu_", "percent"));
    }
}

BENCHMARK_CAPTURE(startCost, PrintSwitch, Start::printSwitch)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(startCost, HostListening, Start::host)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(startCost, DesktopListening, Start::desktop)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(desktopIdle)->Name("DesktopIdle")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvia
