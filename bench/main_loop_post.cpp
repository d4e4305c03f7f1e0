// What one piece of work posted to the main executor costs the main thread:
// the desktop host's Qt event loop (`QtExecutor` under a QCoreApplication,
// on Qt's default event dispatcher) against the headless host's own loop
// (`MainLoop`), the reference.
//
// Another thread posts `count` small pieces of work:
//   Paced  480 a second, as a phone's pointer moves arrive (each finds the
//          loop asleep and wakes it);
//   Burst  all at once (the loop drains what piles up).
// Figures: the main thread's processor time per piece in microseconds
// (`us_per_post`, and `ref_us_per_post` for the reference loop), the median
// over `rounds` alternating rounds of the per-round ratios ours ÷ reference
// (`ratio_median`, with `ratio_low` and `ratio_high`), and the main thread's
// context switches per piece.
//
//   taskset -c 2,3 build/bench/bench_main_loop_post
// ORVIA_POST_COUNT (default 2,400 paced, 200,000 in a burst) and
// ORVIA_POST_ROUNDS (default 5) change the amounts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "app/ui/qt_executor.hpp"
#include "base/main_loop.hpp"
#include "bench/measures.hpp"

namespace orvia {
namespace {

using Clock = std::chrono::steady_clock;

struct ThreadUsage {
    double seconds = 0;
    long switches = 0;
};

// The calling thread's processor time and context switches so far.
ThreadUsage threadUsage() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
}

int setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

struct Cost {
    double microseconds = 0;  // per piece
    double switches = 0;      // per piece
};

// Posts `count` pieces to `executor` from another thread, `rate` a second
// (0: all at once), while `run` runs the loop on this thread until `stop` is
// called from the last piece.
Cost measure(Executor& executor, int count, int rate, const std::function<void()>& run,
             const std::function<void()>& stop) {
    std::atomic<int> done{0};
    ThreadUsage before, after;
    // The first piece marks the start: the loop is running by then.
    executor.post([&] { before = threadUsage(); });
    std::thread producer([&] {
        const auto slot = rate > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate))
                                   : Clock::duration::zero();
        auto next = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (rate > 0) {
                std::this_thread::sleep_until(next);
                next += slot;
            }
            executor.post([&, last = i == count - 1] {
                done.fetch_add(1, std::memory_order_relaxed);
                if (last) {
                    after = threadUsage();
                    stop();
                }
            });
        }
    });
    run();
    producer.join();
    if (done.load() != count) return {};
    return {(after.seconds - before.seconds) * 1e6 / count,
            static_cast<double>(after.switches - before.switches) / count};
}

void BM_MainLoopPost(benchmark::State& state, bool paced) {
    const int count = setting("ORVIA_POST_COUNT", paced ? 2'400 : 200'000);
    const int rounds = setting("ORVIA_POST_ROUNDS", 5);
    const int rate = paced ? 480 : 0;
    int argc = 1;
    char name[] = "bench_main_loop_post";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    for (auto _ : state) {
        std::vector<double> ours, reference, ratios, ourSwitches, referenceSwitches;
        for (int r = 0; r < rounds; ++r) {
            ui::QtExecutor qt;
            const Cost a = measure(qt, count, rate, [] { QCoreApplication::exec(); }, [] { QCoreApplication::exit(0); });
            MainLoop loop;
            const Cost b = measure(loop, count, rate, [&] { loop.run(); }, [&] { loop.stop(); });
            if (a.microseconds <= 0 || b.microseconds <= 0) {
                state.SkipWithError("a loop lost work");
                return;
            }
            ours.push_back(a.microseconds);
            reference.push_back(b.microseconds);
            ourSwitches.push_back(a.switches);
            referenceSwitches.push_back(b.switches);
            ratios.push_back(a.microseconds / b.microseconds);
        }
        state.counters["us_per_post"] = percentile(ours, 0.5);
        state.counters["ref_us_per_post"] = percentile(reference, 0.5);
        state.counters["ratio_median"] = percentile(ratios, 0.5);
        state.counters["ratio_low"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_high"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["switches_per_post"] = percentile(ourSwitches, 0.5);
        state.counters["ref_switches_per_post"] = percentile(referenceSwitches, 0.5);
    }
}

BENCHMARK_CAPTURE(BM_MainLoopPost, Paced, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MainLoopPost, Burst, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orvia
