#include "platform/x11/cached_permissions.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace orvia {

struct CachedPermissions::Shared {
    explicit Shared(std::unique_ptr<Permissions> w) : watcher(std::move(w)) {}

    // Asks the watcher (worker only); whether an answer changed. Answers
    // read while a request was made are dropped: the request's own are newer.
    bool refresh() {
        const unsigned before = requests.load();
        const bool recording = watcher->screenRecordingGranted();
        const bool control = watcher->accessibilityGranted();
        const std::lock_guard lock(storing);
        if (requests.load() != before) return false;
        return store(recording, control);
    }

    // With `storing` held, or before the worker starts.
    bool store(bool recording, bool control) {
        const bool recordingChanged = screenRecording.exchange(recording) != recording;
        return accessibility.exchange(control) != control || recordingChanged;
    }

    std::unique_ptr<Permissions> watcher;  // worker only
    std::unique_ptr<GrantsChangeWatch> watch;  // none: the grants are read every second
    // A reading is queued on the worker for the watch's news.
    std::atomic<bool> readingQueued{false};
    std::atomic<bool> clockArmed{false};
    std::atomic<bool> screenRecording{false};
    std::atomic<bool> accessibility{false};
    std::atomic<unsigned> requests{0};
    // Held only while answers are stored, never while they are read.
    std::mutex storing;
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

CachedPermissions::CachedPermissions(Executor& main, std::unique_ptr<SerialQueue> ownQueue,
                                     std::shared_ptr<Shared> shared, std::unique_ptr<Permissions> requester)
    : main_(main), shared_(std::move(shared)), requester_(std::move(requester)), ownQueue_(std::move(ownQueue)) {}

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
    auto shared = std::make_shared<Shared>(std::move(watcher));
    shared->watch = std::move(watch);
    auto cache = std::make_shared<CachedPermissions>(main, std::move(ownQueue), shared, nullptr);
    const std::function<void()> onChanged = [&main, weak = cache->weak_from_this()] { postChange(main, weak); };
    // Watched before the first answers are read, so that a change after them
    // is told; the first reading, a second later whatever the watch says,
    // also corrects answers read while such a change was made.
    if (shared->watch) {
        shared->watch->start([&worker, weak = std::weak_ptr<Shared>(shared), onChanged] {
            readOnNews(worker, weak, onChanged);
        });
    }
    {
        const std::lock_guard lock(shared->storing);
        shared->store(requester->screenRecordingGranted(), requester->accessibilityGranted());
    }
    cache->requester_ = std::move(requester);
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
    ++shared_->requests;
    requester_->requestScreenRecording();
    const bool granted = requester_->screenRecordingGranted();
    const std::lock_guard lock(shared_->storing);
    shared_->screenRecording.store(granted);
}

void CachedPermissions::requestAccessibility() {
    ++shared_->requests;
    requester_->requestAccessibility();
    const bool granted = requester_->accessibilityGranted();
    const std::lock_guard lock(shared_->storing);
    shared_->accessibility.store(granted);
}

void CachedPermissions::postChange(Executor& main, const std::weak_ptr<CachedPermissions>& weak) {
    // The cache is held only on the main executor, so that it also goes there.
    main.post([weak] {
        const auto cache = weak.lock();
        if (cache && cache->onChange_) cache->onChange_();
    });
}

}  // namespace orvia
