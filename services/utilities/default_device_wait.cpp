#include "services/utilities/default_device_wait.hpp"

#include <mutex>
#include <optional>

#include "base/completion.hpp"

namespace orvia {

namespace {

// The wake of the current wait, resolved by the listener on the audio
// system's thread or by the timer on the main executor.
struct Wake {
    std::mutex mutex;
    std::optional<CompletionResolver<void>> resolver;

    void arm(CompletionResolver<void> next) {
        std::lock_guard lock(mutex);
        resolver = std::move(next);
    }
    void fire() {
        std::lock_guard lock(mutex);
        if (resolver) resolver->resolve();
    }
    void disarm() {
        std::lock_guard lock(mutex);
        resolver.reset();
    }
};

// Removes the listener (on the audio queue) and the timer however the wait
// ends (answer, cancellation or an abandoned task).
struct Registrations {
    std::shared_ptr<AudioHardware> hardware;
    Executor& main;
    std::shared_ptr<Executor> audioQueue;
    std::shared_ptr<Wake> wake;
    std::optional<AudioHardware::ListenerID> listener;
    std::optional<TimerId> timer;

    ~Registrations() {
        if (listener) audioQueue->post([hardware = hardware, id = *listener] { hardware->removeListener(id); });
        if (timer) main.cancel(*timer);
        wake->disarm();
    }
};

}  // namespace

Task<bool> awaitDefaultDevice(std::shared_ptr<AudioHardware> hardware, Executor& main,
                              std::shared_ptr<Executor> audioQueue, AudioScope scope, AudioObjectID device,
                              double seconds) {
    auto isDefault = [hardware, scope, device] { return hardware->defaultDevice(scope) == device; };
    if (co_await runToEnd(*audioQueue, isDefault)) co_return true;
    Registrations held{hardware, main, audioQueue, std::make_shared<Wake>(), std::nullopt, std::nullopt};
    const auto property = scope == AudioScope::input ? AudioProperty::defaultInput : AudioProperty::defaultOutput;
    auto listen = [hardware, property, wake = held.wake] {
        return hardware->addListener(audioSystemObject, property, [wake] { wake->fire(); });
    };
    held.listener = co_await runToEnd(*audioQueue, std::move(listen));
    const double deadline = main.clocks().uptime() + seconds;
    for (;;) {
        Completion<void> woken;
        held.wake->arm(woken.resolver());
        // Asked after arming, so that a change in between still wakes.
        if (co_await runToEnd(*audioQueue, isDefault)) co_return true;
        const double left = deadline - main.clocks().uptime();
        if (left <= 0) co_return false;
        held.timer = main.postAfter(left, ClockKind::uptime, [wake = held.wake] { wake->fire(); });
        co_await woken;
        main.cancel(*held.timer);
        held.timer.reset();
    }
}

}  // namespace orvia
