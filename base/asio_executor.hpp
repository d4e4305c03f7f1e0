#pragma once
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/executor.hpp"

namespace orvia {

// An Executor over an Asio strand of a NetworkContext: a serial queue
// ("dev.orvia.channel", "dev.orvia.network") whose work runs on the network
// threads, one item at a time, alongside the sockets bound to strand().
//
// Timers follow the system clocks: uptime timers wait on the steady clock,
// continuous timers too (an approximation: they do not count a system
// sleep), wall timers on the system clock. post, postAfter and cancel may be
// called from any thread; a cancel that returns before the timer's work has
// started wins, even when the timer is already due and its handler queued.
//
// Create with create(); handlers hold the executor weakly, so work still
// queued when it is destroyed is dropped. Destroy it before its context.
class AsioStrandExecutor final : public Executor, public std::enable_shared_from_this<AsioStrandExecutor> {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    static std::shared_ptr<AsioStrandExecutor> create(asio::io_context& io, std::string label);
    ~AsioStrandExecutor() override;

    Strand& strand() { return strand_; }

    void post(std::function<void()> work) override;
    TimerId postAfter(double seconds, ClockKind clock, std::function<void()> work) override;
    void cancel(TimerId id) override;
    const Clocks& clocks() const override;
    bool isCurrent() const override;
    std::string label() const override { return label_; }

private:
    struct Timer;
    AsioStrandExecutor(asio::io_context& io, std::string label);
    void arm(TimerId id, double seconds, ClockKind clock, std::function<void()> work);  // on the strand
    void fire(TimerId id, std::function<void()>& work);                                  // on the strand
    bool takePending(TimerId id);  // any thread: true once for a timer neither fired nor cancelled

    Strand strand_;
    std::string label_;
    std::atomic<TimerId> nextTimer_{1};
    std::unordered_map<TimerId, std::unique_ptr<Timer>> timers_;  // touched on the strand only
    // Timers whose work may still run. A cancel from any thread removes its
    // id here before it returns; fire runs the work only if it removes it.
    std::mutex pendingLock_;
    std::unordered_set<TimerId> pending_;  // guarded by pendingLock_
};

// The one io_context of the host's network work, with its worker threads.
// With no threads of its own, the context is served by a MainLoop made over
// it, on the loop's thread, whenever the loop has no work of its own.
// Destruction stops the threads; handlers that have not run are dropped.
class NetworkContext {
public:
    explicit NetworkContext(int threads = 1);
    ~NetworkContext();
    NetworkContext(const NetworkContext&) = delete;
    NetworkContext& operator=(const NetworkContext&) = delete;

    asio::io_context& io() { return io_; }
    std::shared_ptr<AsioStrandExecutor> makeStrand(std::string label);

    // Stops the threads and waits for them; nothing runs on the context any
    // more, but what lives on it (sockets in work queued elsewhere) may still
    // be destroyed until the context is. Repeatable; destruction does it too.
    void stop();

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

}  // namespace orvia
