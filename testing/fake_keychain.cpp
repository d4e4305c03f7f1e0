/*
 * Keeps items in a map keyed by service and account, with one mutex guarding the map, the injected
 * statuses and the counters. A held write sleeps on a condition variable, which gives up that
 * mutex, so reads and removals go on meanwhile. The same condition variable signals both a write's
 * arrival and its release.
 */
#include "testing/fake_keychain.hpp"

namespace orvia::testing {

std::optional<Bytes> FakeKeychain::read(const std::string& service, const std::string& account) {
    std::lock_guard guard(mutex_);
    if (readStatus_ != 0) throw KeychainError(readStatus_);
    const auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void FakeKeychain::write(const std::string& service, const std::string& account, const Bytes& data) {
    std::unique_lock guard(mutex_);
    ++waiting_;
    // Wakes `waitForHeldWrite`, which tests the count raised just above.
    held_.notify_all();
    held_.wait(guard, [this] { return !holding_; });
    --waiting_;
    // Checked after the wait, so a status set while the write is held still fails it, leaving the
    // old item and `writes_` unchanged.
    if (writeStatus_ != 0) throw KeychainError(writeStatus_);
    items_[{service, account}] = data;
    ++writes_;
}

bool FakeKeychain::remove(const std::string& service, const std::string& account) {
    std::lock_guard guard(mutex_);
    if (writeStatus_ != 0) throw KeychainError(writeStatus_);
    return items_.erase({service, account}) > 0;
}

void FakeKeychain::withLock(const std::string&, const std::function<void()>& work) {
    {
        std::lock_guard guard(mutex_);
        if (writeStatus_ != 0) throw KeychainError(writeStatus_);
    }
    // `mutex_` is free again by now, so `work` can call `read` or `write`, which lock it. This
    // lock is recursive and shared by all services, so a nested `withLock` on the same thread
    // doesn't block.
    std::lock_guard held(serviceLock_);
    work();
}

void FakeKeychain::failReads(int status) {
    std::lock_guard guard(mutex_);
    readStatus_ = status;
}

void FakeKeychain::failWrites(int status) {
    std::lock_guard guard(mutex_);
    writeStatus_ = status;
}

void FakeKeychain::holdWrites() {
    std::lock_guard guard(mutex_);
    holding_ = true;
}

void FakeKeychain::releaseWrites() {
    {
        std::lock_guard guard(mutex_);
        holding_ = false;
    }
    held_.notify_all();
}

void FakeKeychain::waitForHeldWrite() {
    std::unique_lock guard(mutex_);
    held_.wait(guard, [this] { return holding_ && waiting_ > 0; });
}

std::optional<Bytes> FakeKeychain::item(const std::string& service, const std::string& account) const {
    std::lock_guard guard(mutex_);
    const auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

int FakeKeychain::writeCount() const {
    std::lock_guard guard(mutex_);
    return writes_;
}

}  // namespace orvia::testing
