#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/identity/keychain.hpp"

namespace orvia::testing {

// An in-memory keychain. Failures can be injected: a status set with
// `failReads` or `failWrites` makes every later read or write (and lock) throw
// KeychainError with that status until it is cleared with 0. Writes can be
// held, as a slow disk holds them: from `holdWrites` they wait until
// `releaseWrites`.
class FakeKeychain final : public Keychain {
public:
    std::optional<Bytes> read(const std::string& service, const std::string& account) override;
    void write(const std::string& service, const std::string& account, const Bytes& data) override;
    bool remove(const std::string& service, const std::string& account) override;
    void withLock(const std::string& service, const std::function<void()>& work) override;

    void failReads(int status);
    void failWrites(int status);
    void holdWrites();
    void releaseWrites();
    // Returns once a write waits (called from a thread other than the writer's).
    void waitForHeldWrite();

    // The stored item, bypassing injected failures; absent when none.
    std::optional<Bytes> item(const std::string& service, const std::string& account) const;
    int writeCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable held_;
    std::recursive_mutex serviceLock_;
    std::map<std::pair<std::string, std::string>, Bytes> items_;
    int readStatus_ = 0;
    int writeStatus_ = 0;
    int writes_ = 0;
    bool holding_ = false;
    int waiting_ = 0;
};

}  // namespace orvia::testing
