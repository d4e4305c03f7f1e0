#pragma once
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/bytes.hpp"

namespace orvia {

// A failure of the keychain, carrying the store's status number (on Linux the
// errno of the failing call).
class KeychainError : public std::runtime_error {
public:
    explicit KeychainError(int status);
    int status() const { return status_; }

private:
    int status_;
};

// The store of small secret items (generic passwords) that the host keeps: one
// item of bytes per service and account. Every operation throws KeychainError
// when the store fails.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The item's bytes; absent when no item exists.
    virtual std::optional<Bytes> read(const std::string& service, const std::string& account) = 0;

    // Stores the bytes, replacing an existing item's data as one step.
    virtual void write(const std::string& service, const std::string& account, const Bytes& data) = 0;

    // Deletes the item. Returns false when there was none.
    virtual bool remove(const std::string& service, const std::string& account) = 0;

    // Runs `work` while holding the service's exclusive lock, which other
    // processes using the same store respect too.
    virtual void withLock(const std::string& service, const std::function<void()>& work) = 0;
};

}  // namespace orvia
