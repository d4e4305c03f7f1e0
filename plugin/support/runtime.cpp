// Clocks, the background queue, the log and the bundle registry of the
// process that hosts plug-ins.
//
// Threads: the background queue is one thread, started on first use and kept
// for the life of the process; it runs work in order of due time. The
// registry and the test hooks are guarded by their own mutexes.
#include "plugin/support/runtime.h"

#include <sys/stat.h>
#include <syslog.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace {

// Supplies time, deferred work, logging and resource lookup to plug-ins. Both public clocks read
// one nanosecond source, which a test clock can replace. Deferred work goes through
// OVDispatchAfter, which hands it to the test dispatcher if one is set and otherwise to a single
// thread that sleeps until the earliest job is due. A resource is found only after
// OVBundleRegister has recorded its bundle's identifier.
std::atomic<OVClock> testClock{nullptr};
std::atomic<void*> testClockContext{nullptr};

uint64_t monotonicNanoseconds() {
    // The acquire pairs with the release store in OVSetClockForTesting, so a thread that sees a
    // new clock also sees the context stored before it.
    if (OVClock clock = testClock.load(std::memory_order_acquire)) return clock(testClockContext.load());
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

struct Job {
    std::chrono::steady_clock::time_point due;
    uint64_t order;
    OVWork work;
    void* context;
    // Used through std::greater, this puts the earliest job on top of the heap. The order number
    // breaks ties, so jobs with equal due times run in the order they were added.
    bool operator>(const Job& other) const { return due != other.due ? due > other.due : order > other.order; }
};

class BackgroundQueue {
public:
    void add(double seconds, OVWork work, void* context) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        // Negative and NaN delays fail the comparison and count as 0, which makes the job due at
        // once.
        const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds > 0 ? seconds : 0));
        jobs_.push(Job{std::chrono::steady_clock::now() + delay, next_++, work, context});
        wake_.notify_one();
    }

private:
    [[noreturn]] void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const Job job = jobs_.top();
            if (std::chrono::steady_clock::now() < job.due) {
                // A job added meanwhile may be due sooner, so each wake-up goes back to read the
                // top again; this also covers spurious wake-ups.
                wake_.wait_until(lock, job.due);
                continue;
            }
            jobs_.pop();
            // The mutex is free while the job runs, so the job itself may queue more work. A slow
            // job holds up the ones behind it, as there is one thread.
            lock.unlock();
            job.work(job.context);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Job, std::vector<Job>, std::greater<>> jobs_;
    uint64_t next_ = 0;
    bool started_ = false;
};

BackgroundQueue& backgroundQueue() {
    static auto* queue = new BackgroundQueue();  // outlives every caller
    return *queue;
}

std::mutex hookMutex;
OVDispatcher testDispatcher = nullptr;
void* testDispatcherContext = nullptr;

std::mutex bundleMutex;
std::map<std::string, std::string>& bundles() {
    static auto* registry = new std::map<std::string, std::string>();
    return *registry;
}

}  // namespace

extern "C" {

uint64_t OVHostTime(void) { return monotonicNanoseconds(); }

void OVHostTimeBase(uint32_t* numerator, uint32_t* denominator) {
    if (numerator) *numerator = 1;
    if (denominator) *denominator = 1;
}

double OVUptimeSeconds(void) { return static_cast<double>(monotonicNanoseconds()) / 1e9; }

void OVDispatchAfter(double seconds, OVWork work, void* context) {
    if (!work) return;
    {
        // The lock is held during the dispatcher call, so a test dispatcher must not run work
        // inline that dispatches again.
        std::lock_guard lock(hookMutex);
        if (testDispatcher) {
            testDispatcher(seconds, work, context, testDispatcherContext);
            return;
        }
    }
    backgroundQueue().add(seconds, work, context);
}

void OVDispatchAsync(OVWork work, void* context) { OVDispatchAfter(0, work, context); }

void OVLogNotice(const char* text) {
    if (text) syslog(LOG_NOTICE, "%s", text);
}

void OVBundleRegister(const char* identifier, const char* folder) {
    if (!identifier || !folder) return;
    std::lock_guard lock(bundleMutex);
    // Registering an identifier again replaces its folder.
    bundles()[identifier] = folder;
}

OVURLRef OVBundleCopyResourceURL(const char* identifier, const char* resource) {
    if (!identifier || !resource) return nullptr;
    std::string path;
    {
        std::lock_guard lock(bundleMutex);
        const auto found = bundles().find(identifier);
        if (found == bundles().end()) return nullptr;
        path = found->second + "/Contents/Resources/" + resource;
    }
    struct stat info {};
    // Runs after the lock is released, so slow file access doesn't block the registry. Directories
    // count as missing, since only a regular file passes.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    return OVURLCreateWithPath(path.c_str());
}

void OVSetClockForTesting(OVClock clock, void* context) {
    testClockContext.store(context);
    testClock.store(clock, std::memory_order_release);
}

void OVSetDispatcherForTesting(OVDispatcher dispatcher, void* context) {
    std::lock_guard lock(hookMutex);
    testDispatcher = dispatcher;
    testDispatcherContext = context;
}

}  // extern "C"
