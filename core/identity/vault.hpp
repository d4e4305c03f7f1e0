#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "core/identity/keychain.hpp"
#include "core/records/peer_record.hpp"

namespace orvia {

// The keychain items of the program: its TLS identity and its paired phones.
// Failures are OrviaError "Keychain read failed (N)." / "Keychain write
// failed (N)." with the keychain's status number.
class Vault {
public:
    static constexpr const char* identityAccount = "tls-identity-v1";
    static constexpr const char* peersAccount = "peers";

    Vault(std::shared_ptr<Keychain> keychain, std::string service);

    const std::string& service() const { return service_; }

    // The item's data; absent when no item exists.
    std::optional<Bytes> read(const std::string& account) const;
    // Stores the data, replacing an existing item's data.
    void write(const Bytes& data, const std::string& account) const;

    // The "peers" item decoded; empty when it does not exist. A decoding error
    // reaches the caller as json::JsonError.
    std::vector<PeerRecord> peers() const;
    void setPeers(const std::vector<PeerRecord>& peers) const;

    // Runs `work` under the service's lock, so that two processes never create
    // an item at the same time. Failing to take the lock is a write failure.
    void exclusively(const std::function<void()>& work) const;

private:
    std::shared_ptr<Keychain> keychain_;
    std::string service_;
};

}  // namespace orvia
