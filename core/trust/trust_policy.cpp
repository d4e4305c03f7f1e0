/*
 * Decides whether a pin is trusted, with one mutex over the pins and the deadline so that a check
 * sees both from the same `update`.
 */
#include "core/trust/trust_policy.hpp"

namespace orvia {

TrustPolicy::TrustPolicy(const Clocks& clocks) : clocks_(clocks) {}

void TrustPolicy::update(const std::vector<PeerRecord>& peers, Date enrollUntil) {
    std::set<std::string> pins;
    for (const auto& peer : peers) pins.insert(peer.pin);
    // The set is built before locking, which keeps the copying out of the time that checks may
    // wait.
    std::lock_guard guard(lock_);
    pins_ = std::move(pins);
    enrollUntil_ = enrollUntil;
}

bool TrustPolicy::allows(const std::string& pin, bool enrolmentAdmits) const {
    std::lock_guard guard(lock_);
    if (pins_.contains(pin)) return true;
    return enrolmentAdmits && enrollUntil_ > clocks_.now();
}

}  // namespace orvia
