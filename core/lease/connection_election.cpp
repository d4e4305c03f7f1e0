/*
 * Keeps the competing ids in a set beside a flag that ends the race; once the flag is set, the set
 * stays empty.
 */
#include "core/lease/connection_election.hpp"

namespace orvia {

bool ConnectionElection::registerAttempt(const Uuid& id) {
    if (finished_) return false;
    return candidates_.insert(id).second;
}

bool ConnectionElection::elect(const Uuid& id) {
    if (finished_ || !candidates_.contains(id)) return false;
    finish();
    return true;
}

void ConnectionElection::withdraw(const Uuid& id) { candidates_.erase(id); }

void ConnectionElection::finish() {
    finished_ = true;
    candidates_.clear();
}

}  // namespace orvia
