/*
 * Guards a single candidate slot: an offer fills it, and a claim with the matching pin and token
 * empties it, so each accepted offer can be claimed once. Expiry is checked only when a call
 * passes the time, so an expired candidate stays visible until replaced or cleared.
 */
#include "core/lease/handoff_lease.hpp"

#include <utility>

#include "base/constant_time.hpp"

namespace orvia {

HandoffLease::HandoffLease(std::string pin, std::string resumeToken)
    : pin_(std::move(pin)), resumeToken_(std::move(resumeToken)) {}

bool HandoffLease::offer(std::string_view pin, std::string_view resumeToken, const Uuid& id, std::string token,
                         double now) {
    if (pin != pin_ || !constantTimeEquals(resumeToken, resumeToken_)) return false;
    if (candidate_ && now < candidate_->deadline) return false;
    candidate_ = HandoffCandidate{id, std::move(token), now + candidateLifetime};
    return true;
}

std::optional<Uuid> HandoffLease::claim(std::string_view pin, std::string_view token, double now) {
    if (pin != pin_ || !candidate_) return std::nullopt;
    // The deadline itself is too late: an offer made at 5 can be claimed before 15, not at 15.
    if (!(now < candidate_->deadline) || !constantTimeEquals(token, candidate_->token)) return std::nullopt;
    const Uuid id = candidate_->id;
    candidate_.reset();
    return id;
}

void HandoffLease::clear(const Uuid& id) {
    if (candidate_ && candidate_->id == id) candidate_.reset();
}

std::optional<Uuid> HandoffLease::candidateId() const {
    if (!candidate_) return std::nullopt;
    return candidate_->id;
}

}  // namespace orvia
