#include "base/main_loop.hpp"

#include <semaphore.h>

#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "base/asio_executor.hpp"

namespace orvia {

namespace {

// The idle wait of a loop that serves a network context: it runs the
// context's handlers until woken. A wake from one of those handlers (on the
// waiting thread itself) only sets a flag, seen when the handler returns; a
// wake from another thread also queues an empty handler, which interrupts
// the context's wait for its sockets and timers.
class NetworkServingWait final : public detail::IdleWait {
public:
    explicit NetworkServingWait(asio::io_context& io) : io_(io) { sem_init(&stopped_, 0, 0); }
    ~NetworkServingWait() override { sem_destroy(&stopped_); }

    bool wait(double seconds) override {
        const double deadline = seconds < 0 ? -1 : uptime() + std::min(seconds, 1.0e9);
        serving = this;
        while (!woken_.load()) {
            if (io_.stopped()) {
                // The context was stopped before the loop: sleep as a plain loop does.
                serving = nullptr;
                return sleepWhileStopped(deadline);
            }
            if (deadline < 0) {
                io_.run_one();
                continue;
            }
            const double left = deadline - uptime();
            if (left <= 0) break;
            io_.run_one_for(std::chrono::microseconds(static_cast<long long>(left * 1e6) + 1));
        }
        serving = nullptr;
        return woken_.exchange(false);
    }

    void wake() override {
        woken_.store(true);
        if (serving == this) return;
        if (io_.stopped()) {
            sem_post(&stopped_);
        } else {
            asio::post(io_, [] {});
        }
    }

    // What is ready now, a bounded number of handlers at a time: a stream
    // whose reads keep completing at once does not hold the loop's work.
    void between() override {
        for (int i = 0; i < handlersBetween && io_.poll_one() != 0; ++i) {
        }
    }

private:
    static constexpr int handlersBetween = 16;
    static double uptime() { return SystemClocks::shared().uptime(); }

    bool sleepWhileStopped(double deadline) {
        // wake() sets the flag before it looks at the context, and the
        // context was seen stopped before the flag is read here: a wake that
        // posted to the context instead of the semaphore is seen here.
        while (!woken_.load()) {
            int result = 0;
            if (deadline < 0) {
                result = sem_wait(&stopped_);
            } else {
                const timespec until = timespecOf(deadline);
                result = sem_clockwait(&stopped_, CLOCK_MONOTONIC, &until);
            }
            if (result != 0 && errno != EINTR) break;  // timed out
        }
        return woken_.exchange(false);
    }

    static thread_local const NetworkServingWait* serving;
    asio::io_context& io_;
    std::atomic<bool> woken_{false};
    sem_t stopped_;
};

thread_local const NetworkServingWait* NetworkServingWait::serving = nullptr;

}  // namespace

MainLoop::MainLoop(const Clocks& clocks, std::string label) : label_(std::move(label)), loop_(*this, clocks) {}

MainLoop::MainLoop(NetworkContext& network, std::string label)
    : label_(std::move(label)),
      loop_(*this, SystemClocks::shared(), std::make_unique<NetworkServingWait>(network.io())) {}

void MainLoop::run() { loop_.run(); }
void MainLoop::stop() { loop_.stop(); }
void MainLoop::post(std::function<void()> work) { loop_.post(std::move(work)); }
TimerId MainLoop::postAfter(double seconds, ClockKind clock, std::function<void()> work) {
    return loop_.postAfter(seconds, clock, std::move(work));
}
void MainLoop::cancel(TimerId id) { loop_.cancel(id); }
const Clocks& MainLoop::clocks() const { return loop_.clocks(); }
bool MainLoop::isCurrent() const { return Executor::current() == this; }
std::string MainLoop::label() const { return label_; }

}  // namespace orvia
