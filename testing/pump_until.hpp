#pragma once
// The real-time waits of the tests: every test that waits for another thread
// or process waits here, for a bounded time.
#include <chrono>
#include <thread>
#include <type_traits>

namespace orvia::testing {

// How long a test waits in real time for work on other threads (the network,
// a store's own thread, a private bus) before it gives up.
inline constexpr std::chrono::seconds pumpLimit{10};

// Runs `step` (what the test pumps: an executor's runUntilIdle, say) until
// `done` holds or `pumpLimit` of real time has passed; returns whether `done`
// holds. Between steps that ran nothing (a step returning a count of 0, or
// any step returning nothing) it sleeps a fifth of a millisecond, so that
// other threads get on without the test spinning. Virtual time does not move.
template <class Step, class Done>
bool pumpUntil(Step step, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + pumpLimit;
    for (;;) {
        bool idle = true;
        if constexpr (std::is_void_v<std::invoke_result_t<Step&>>) {
            step();
        } else {
            idle = step() == 0;
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (idle) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Runs `step` for `seconds` of real time, sleeping as pumpUntil does between
// steps that ran nothing: for letting work in flight on other threads happen
// when there is nothing to wait for (a check that something did not happen
// must not rely on it: a late message is not seen).
template <class Step>
void pumpFor(Step step, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        bool idle = true;
        if constexpr (std::is_void_v<std::invoke_result_t<Step&>>) {
            step();
        } else {
            idle = step() == 0;
        }
        if (idle) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Polls `condition` every 20 ms until it holds or `seconds` pass; for waiting
// on other processes, never on the host's own timers.
template <class Condition>
bool waitUntil(Condition condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace orvia::testing
