#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "base/serial_queue.hpp"

namespace orvia {

// A value that is slow to read (a round trip to another process), read on
// a queue of its own and answered at once from any thread: each `get` gives
// the last answer and starts one fresh reading, unless one is under way, so
// that a caller that asks again soon sees what changed meanwhile. The first
// reading starts when the reading is made, without waiting for it; until it
// is in, `get` answers `unknown`.
//
// Destruction waits for a reading under way (the queue drains).
template <class T>
class LatestReading {
public:
    LatestReading(std::string label, std::function<T()> read, T unknown = T{})
        : read_(std::move(read)), value_(std::move(unknown)), queue_(std::move(label)) {
        reading_ = true;
        queue_.post([this] { readNow(); });
    }
    LatestReading(const LatestReading&) = delete;
    LatestReading& operator=(const LatestReading&) = delete;

    T get() {
        if (!reading_.exchange(true)) queue_.post([this] { readNow(); });
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    // On the queue.
    void readNow() {
        T fresh = read_();
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(fresh);
        }
        reading_ = false;
    }

    std::function<T()> read_;  // the queue's only
    std::mutex mutex_;
    T value_{};
    std::atomic<bool> reading_{false};
    SerialQueue queue_;  // last: drained while the rest is still here
};

}  // namespace orvia
