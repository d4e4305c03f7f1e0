#pragma once
#include <functional>
#include <memory>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "session/ports/permissions.hpp"

namespace orvia {

// The host's grants as last seen, answered at once from any thread without
// reading anything, so that a check per input command costs nothing.
//
// Tells when the grants may have changed (outside the host), so that they
// are read only then.
class GrantsChangeWatch {
public:
    virtual ~GrantsChangeWatch() = default;
    // Starts telling `maybeChanged`, on any thread, of each possible change;
    // one made after this returns is told.
    virtual void start(std::function<void()> maybeChanged) = 0;
    // Stops telling: once it returns, `maybeChanged` is not called again.
    virtual void stop() = 0;
    // Whether every change is told; when not, the grants are read every
    // second. Asked on the cache's worker after each reading.
    virtual bool complete() = 0;
};

// Two checkers of the same kind read the grants (a file, a round trip to the
// display), both on a worker of their own: `watcher` for changes made
// outside the host, `requester` for the user's request (which records the
// grant, a write that waits for the disk), after which it reads the grants
// again. The first answers are read by `requester` when the cache is made.
//
// The worker reads the grants once a second after the start, and then
// whenever `watch` tells of a possible change; without a watch, or while
// the watch cannot tell every change, every second.
//
// When the worker finds an answer changed, and after every request, the
// change handler runs on the main executor (the host publishes the grants
// from it).
class CachedPermissions final : public Permissions, public std::enable_shared_from_this<CachedPermissions> {
public:
    static constexpr double refreshInterval = 1.0;

    // The watcher on a queue of its own ("dev.orvia.permissions").
    static std::shared_ptr<CachedPermissions> start(Executor& main, std::unique_ptr<Permissions> watcher,
                                                    std::unique_ptr<Permissions> requester,
                                                    std::unique_ptr<GrantsChangeWatch> watch = nullptr);
    // The watcher on `worker` (a test's executor).
    static std::shared_ptr<CachedPermissions> start(Executor& main, Executor& worker,
                                                    std::unique_ptr<Permissions> watcher,
                                                    std::unique_ptr<Permissions> requester,
                                                    std::unique_ptr<GrantsChangeWatch> watch = nullptr);
    // Stops the watch, and waits for the worker's current refresh (a queue
    // of its own drains).
    ~CachedPermissions() override;
    CachedPermissions(const CachedPermissions&) = delete;
    CachedPermissions& operator=(const CachedPermissions&) = delete;

    bool screenRecordingGranted() override;
    bool accessibilityGranted() override;
    // Main executor only; the request runs on the worker, a grant it gives
    // counts once the change handler runs.
    void requestScreenRecording() override;
    void requestAccessibility() override;
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // What the worker shares with the cache (public for the factory only).
    struct Shared;
    CachedPermissions(Executor& main, std::unique_ptr<SerialQueue> ownQueue, Executor& worker,
                      std::shared_ptr<Shared> shared);

private:
    static std::shared_ptr<CachedPermissions> begin(Executor& main, std::unique_ptr<SerialQueue> ownQueue,
                                                    Executor& worker, std::unique_ptr<Permissions> watcher,
                                                    std::unique_ptr<Permissions> requester,
                                                    std::unique_ptr<GrantsChangeWatch> watch);
    static void postChange(Executor& main, const std::weak_ptr<CachedPermissions>& weak);
    void request(void (Permissions::*method)());

    Executor& main_;
    Executor& worker_;
    std::shared_ptr<Shared> shared_;
    std::function<void()> onChange_;          // main only
    // Drained before the rest goes: a request on its way is recorded.
    std::unique_ptr<SerialQueue> ownQueue_;
};

}  // namespace orvia
