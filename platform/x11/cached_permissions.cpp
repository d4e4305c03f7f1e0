#include "platform/x11/cached_permissions.hpp"

#include <atomic>
#include <utility>

namespace orvia {

struct CachedPermissions::Shared {
    Shared(std::unique_ptr<Permissions> w, std::unique_ptr<Permissions> r)
        : watcher(std::move(w)), requester(std::move(r)) {}

    // Asks the watcher (worker only); whether an answer changed.
    bool refresh() { return store(watcher->screenRecordingGranted(), watcher->accessibilityGranted()); }

    // On the worker, or before it starts.
    bool store(bool recording, bool control) {
        const bool recordingChanged = screenRecording.exchange(recording) != recording;
        return accessibility.exchange(control) != control || recordingChanged;
    }

    // Worker only, once the first answers are read. A request and the
    // watch's readings are never under way at once, so neither undoes the other.
    std::unique_ptr<Permissions> watcher;
    std::unique_ptr<Permissions> requester;
    std::unique_ptr<GrantsChangeWatch> watch;  // none: the grants are read every second
    // A reading is queued on the worker for the watch's news.
    std::atomic<bool> readingQueued{false};
    std::atomic<bool> clockArmed{false};
    std::atomic<bool> screenRecording{false};
    std::atomic<bool> accessibility{false};
};

namespace {

// The worker's round: refresh, report a change, and come back a second
// later unless the watch tells every change.
void refreshGrants(Executor& worker, const std::shared_ptr<CachedPermissions::Shared>& shared,
                   const std::function<void()>& onChanged);

void scheduleGrantRefresh(Executor& worker, const std::shared_ptr<CachedPermissions::Shared>& shared,
                          const std::function<void()>& onChanged) {
    shared->clockArmed = true;
    worker.postAfter(CachedPermissions::refreshInterval, ClockKind::uptime, [&worker, shared, onChanged] {
        shared->clockArmed = false;
        refreshGrants(worker, shared, onChanged);
    });
}

void refreshGrants(Executor& worker, const std::shared_ptr<CachedPermissions::Shared>& shared,
                   const std::function<void()>& onChanged) {
    if (shared->refresh()) onChanged();
    const bool told = shared->watch && shared->watch->complete();
    if (!told && !shared->clockArmed) scheduleGrantRefresh(worker, shared, onChanged);
}

// The watch's news: one reading on the worker, however many arrive before it runs.
void readOnNews(Executor& worker, const std::weak_ptr<CachedPermissions::Shared>& weak,
                const std::function<void()>& onChanged) {
    const auto shared = weak.lock();
    if (!shared || shared->readingQueued.exchange(true)) return;
    worker.post([&worker, shared, onChanged] {
        shared->readingQueued = false;
        refreshGrants(worker, shared, onChanged);
    });
}

}  // namespace

CachedPermissions::CachedPermissions(Executor& main, std::unique_ptr<SerialQueue> ownQueue, Executor& worker,
                                     std::shared_ptr<Shared> shared)
    : main_(main), worker_(worker), shared_(std::move(shared)), ownQueue_(std::move(ownQueue)) {}

CachedPermissions::~CachedPermissions() {
    if (shared_->watch) shared_->watch->stop();
    ownQueue_.reset();
}

std::shared_ptr<CachedPermissions> CachedPermissions::start(Executor& main, std::unique_ptr<Permissions> watcher,
                                                            std::unique_ptr<Permissions> requester,
                                                            std::unique_ptr<GrantsChangeWatch> watch) {
    auto queue = std::make_unique<SerialQueue>("dev.orvia.permissions", main.clocks());
    Executor& worker = *queue;
    return begin(main, std::move(queue), worker, std::move(watcher), std::move(requester), std::move(watch));
}

std::shared_ptr<CachedPermissions> CachedPermissions::start(Executor& main, Executor& worker,
                                                            std::unique_ptr<Permissions> watcher,
                                                            std::unique_ptr<Permissions> requester,
                                                            std::unique_ptr<GrantsChangeWatch> watch) {
    return begin(main, nullptr, worker, std::move(watcher), std::move(requester), std::move(watch));
}

std::shared_ptr<CachedPermissions> CachedPermissions::begin(Executor& main, std::unique_ptr<SerialQueue> ownQueue,
                                                            Executor& worker, std::unique_ptr<Permissions> watcher,
                                                            std::unique_ptr<Permissions> requester,
                                                            std::unique_ptr<GrantsChangeWatch> watch) {
    auto shared = std::make_shared<Shared>(std::move(watcher), std::move(requester));
    shared->watch = std::move(watch);
    auto cache = std::make_shared<CachedPermissions>(main, std::move(ownQueue), worker, shared);
    const std::function<void()> onChanged = [&main, weak = cache->weak_from_this()] { postChange(main, weak); };
    // Watched before the first answers are read, so that a change after them
    // is told; the first reading, a second later whatever the watch says,
    // also corrects answers read while such a change was made.
    if (shared->watch) {
        shared->watch->start([&worker, weak = std::weak_ptr<Shared>(shared), onChanged] {
            readOnNews(worker, weak, onChanged);
        });
    }
    shared->store(shared->requester->screenRecordingGranted(), shared->requester->accessibilityGranted());
    scheduleGrantRefresh(worker, shared, onChanged);
    return cache;
}

bool CachedPermissions::screenRecordingGranted() {
    return shared_->screenRecording.load();
}

bool CachedPermissions::accessibilityGranted() {
    return shared_->accessibility.load();
}

void CachedPermissions::requestScreenRecording() {
    request(&Permissions::requestScreenRecording);
}

void CachedPermissions::requestAccessibility() {
    request(&Permissions::requestAccessibility);
}

void CachedPermissions::request(void (Permissions::*method)()) {
    // The request records the grant (a write that waits for the disk); then
    // the requester reads both grants again, and the host hears of them.
    worker_.post([main = &main_, weak = weak_from_this(), shared = shared_, method] {
        (shared->requester.get()->*method)();
        shared->store(shared->requester->screenRecordingGranted(), shared->requester->accessibilityGranted());
        postChange(*main, weak);
    });
}

void CachedPermissions::postChange(Executor& main, const std::weak_ptr<CachedPermissions>& weak) {
    // The cache is held only on the main executor, so that it also goes there.
    main.post([weak] {
        const auto cache = weak.lock();
        if (cache && cache->onChange_) cache->onChange_();
    });
}

}  // namespace orvia
