/*
 * Keeps seen ids apart from stored results and never removes an id, so `begin` still recognises a
 * repeat whose result was dropped.
 */
#include "core/records/utility_ledger.hpp"

#include <string>

#include "core/orvia_error.hpp"

namespace orvia {

bool UtilityRequestLedger::begin(const Uuid& id) {
    if (seen_.contains(id)) return false;
    if (seen_.size() >= maximumSeenIDs) throw OrviaError::invalid(std::string(fullText));
    seen_.insert(id);
    return true;
}

std::optional<UtilityResult> UtilityRequestLedger::result(const Uuid& id) const {
    const auto it = results_.find(id);
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

void UtilityRequestLedger::store(const UtilityResult& result) {
    results_.insert_or_assign(result.id, result);
    order_.push_back(result.id);
    if (order_.size() > maximumStoredResults) {
        // Erase before popping: `front()` refers to the id that `pop_front` destroys. Each call
        // adds one listing, so dropping one is enough.
        results_.erase(order_.front());
        order_.pop_front();
    }
}

}  // namespace orvia
