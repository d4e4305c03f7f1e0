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
    std::lock_guard guard(mutex_);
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
