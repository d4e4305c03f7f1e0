#include "base/asio_executor.hpp"

#include <pthread.h>

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_timer.hpp>
#include <chrono>
#include <utility>

namespace orvia {

struct AsioStrandExecutor::Timer {
    std::optional<asio::steady_timer> steady;
    std::optional<asio::system_timer> system;
};

namespace {
template <class Clock>
typename Clock::duration durationOf(double seconds) {
    return std::chrono::duration_cast<typename Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}
}  // namespace

std::shared_ptr<AsioStrandExecutor> AsioStrandExecutor::create(asio::io_context& io, std::string label) {
    return std::shared_ptr<AsioStrandExecutor>(new AsioStrandExecutor(io, std::move(label)));
}

AsioStrandExecutor::AsioStrandExecutor(asio::io_context& io, std::string label)
    : strand_(asio::make_strand(io)), label_(std::move(label)) {}

// No handler of this executor runs now (each holds it while running), so
// destroying the timers here aborts their waits.
AsioStrandExecutor::~AsioStrandExecutor() = default;

void AsioStrandExecutor::post(std::function<void()> work) {
    asio::post(strand_, [weak = weak_from_this(), work = std::move(work)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        ExecutorScope scope(*self);
        std::exchange(work, nullptr)();
    });
}

TimerId AsioStrandExecutor::postAfter(double seconds, ClockKind clock, std::function<void()> work) {
    const TimerId id = nextTimer_++;
    {
        std::lock_guard lock(pendingLock_);
        pending_.insert(id);
    }
    if (isCurrent()) {
        arm(id, seconds, clock, std::move(work));
        return id;
    }
    // Armed on the strand; a cancel posted later from any thread comes after.
    asio::post(strand_, [weak = weak_from_this(), id, seconds, clock, work = std::move(work),
                         start = std::chrono::steady_clock::now()]() mutable {
        if (auto self = weak.lock()) {
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            self->arm(id, seconds - waited, clock, std::move(work));
        }
    });
    return id;
}

void AsioStrandExecutor::arm(TimerId id, double seconds, ClockKind clock, std::function<void()> work) {
    {
        std::lock_guard lock(pendingLock_);
        if (!pending_.contains(id)) return;  // cancelled before it was armed
    }
    auto timer = std::make_unique<Timer>();
    auto handler = asio::bind_executor(strand_, [weak = weak_from_this(), id, work = std::move(work)](
                                                    const std::error_code& error) mutable {
        if (error) return;
        if (auto self = weak.lock()) self->fire(id, work);
    });
    if (clock == ClockKind::wall) {
        timer->system.emplace(strand_, durationOf<std::chrono::system_clock>(seconds));
        timer->system->async_wait(std::move(handler));
    } else {
        timer->steady.emplace(strand_, durationOf<std::chrono::steady_clock>(seconds));
        timer->steady->async_wait(std::move(handler));
    }
    timers_.emplace(id, std::move(timer));
}

void AsioStrandExecutor::fire(TimerId id, std::function<void()>& work) {
    timers_.erase(id);
    // A cancel that returned after the wait had completed, while this
    // handler was queued, still wins.
    if (!takePending(id)) return;
    ExecutorScope scope(*this);
    std::exchange(work, nullptr)();
}

bool AsioStrandExecutor::takePending(TimerId id) {
    std::lock_guard lock(pendingLock_);
    return pending_.erase(id) != 0;
}

void AsioStrandExecutor::cancel(TimerId id) {
    // From here on the work never starts; what follows only frees the timer.
    if (!takePending(id)) return;
    if (isCurrent()) {
        timers_.erase(id);
        return;
    }
    asio::post(strand_, [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->timers_.erase(id);
    });
}

const Clocks& AsioStrandExecutor::clocks() const { return SystemClocks::shared(); }

bool AsioStrandExecutor::isCurrent() const { return strand_.running_in_this_thread(); }

// With one thread the context is told so: a handler queued while that thread
// runs never wakes another one to look for it.
NetworkContext::NetworkContext(int threads)
    : io_(threads <= 1 ? 1 : ASIO_CONCURRENCY_HINT_DEFAULT), work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "orvia-network");
            io_.run();
        });
    }
}

NetworkContext::~NetworkContext() { stop(); }

void NetworkContext::stop() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

std::shared_ptr<AsioStrandExecutor> NetworkContext::makeStrand(std::string label) {
    return AsioStrandExecutor::create(io_, std::move(label));
}

}  // namespace orvia
