#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "core/orvia_error.hpp"
#include "session/ports/screen_locker.hpp"

namespace orvia::testing {

// Counts the locks it is asked for, or refuses them with `error`. Its calls
// run on `runsOn` when a test gives a queue, else at once on the caller's
// thread; `beforeLock`, when set, runs first (a test can block there to play
// a slow system).
class FakeScreenLocker final : public ScreenLocker {
public:
    void lockScreen() override {
        if (beforeLock) beforeLock();
        if (error) throw OrviaError::invalid(*error);
        ++locks;
    }
    Executor& queue() override { return runsOn ? *runsOn : callerThread_; }

    std::atomic<int> locks{0};
    std::optional<std::string> error;
    std::function<void()> beforeLock;
    Executor* runsOn = nullptr;

private:
    // Runs what is posted at once, where it is posted.
    class CallerThread final : public Executor {
    public:
        void post(std::function<void()> work) override { work(); }
        TimerId postAfter(double, ClockKind, std::function<void()> work) override {
            work();
            return 0;
        }
        void cancel(TimerId) override {}
        const Clocks& clocks() const override { return SystemClocks::shared(); }
        bool isCurrent() const override { return false; }
        std::string label() const override { return "Orvia.screenLock"; }
    };

    CallerThread callerThread_;
};

}  // namespace orvia::testing
