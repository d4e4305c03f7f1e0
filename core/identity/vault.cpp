/*
 * Binds a keychain to one service name and turns its KeychainError into an OrviaError that tells
 * reads from writes. The peer list is stored as a single JSON item through the same read and
 * write. None of these methods takes the lock itself; callers that read and then write wrap both
 * in exclusively.
 */
#include "core/identity/vault.hpp"

#include <utility>

#include "core/json/json.hpp"
#include "core/orvia_error.hpp"

namespace orvia {

namespace {
OrviaError readFailure(const KeychainError& e) {
    return OrviaError::invalid("Keychain read failed (" + std::to_string(e.status()) + ").");
}
OrviaError writeFailure(const KeychainError& e) {
    return OrviaError::invalid("Keychain write failed (" + std::to_string(e.status()) + ").");
}
}  // namespace

Vault::Vault(std::shared_ptr<Keychain> keychain, std::string service)
    : keychain_(std::move(keychain)), service_(std::move(service)) {}

std::optional<Bytes> Vault::read(const std::string& account) const {
    try {
        return keychain_->read(service_, account);
    } catch (const KeychainError& e) {
        throw readFailure(e);
    }
}

void Vault::write(const Bytes& data, const std::string& account) const {
    try {
        keychain_->write(service_, account, data);
    } catch (const KeychainError& e) {
        throw writeFailure(e);
    }
}

std::vector<PeerRecord> Vault::peers() const {
    const auto data = read(peersAccount);
    if (!data) return {};
    return json::decode<std::vector<PeerRecord>>(*data);
}

// Replaces the whole list, so a change made from an older copy drops what was stored in between.
void Vault::setPeers(const std::vector<PeerRecord>& peers) const {
    write(json::encodeBytes(peers), peersAccount);
}

// A KeychainError that escapes the work is also reported as a write failure. A vault read inside
// the work has already translated its own error and keeps the read message.
void Vault::exclusively(const std::function<void()>& work) const {
    try {
        keychain_->withLock(service_, work);
    } catch (const KeychainError& e) {
        throw writeFailure(e);
    }
}

}  // namespace orvia
