#pragma once
#include <set>

#include "base/uuid.hpp"

namespace orvia {

// The phone's race between several connection attempts to the same Mac: the
// first attempt elected wins and every later one loses. Once finished, the
// election accepts no attempt and elects nobody; it is never reset.
class ConnectionElection {
public:
    // Enters an attempt; true when it was not in the race already. False, with
    // no change, once the race has finished.
    bool registerAttempt(const Uuid& id);
    // Elects a registered attempt, which finishes the race.
    bool elect(const Uuid& id);
    // Takes an attempt out of the race (also after it has finished).
    void withdraw(const Uuid& id);
    // Ends the race without a winner.
    void finish();

    const std::set<Uuid>& candidates() const { return candidates_; }
    bool finished() const { return finished_; }

private:
    std::set<Uuid> candidates_;
    bool finished_ = false;
};

}  // namespace orvia
