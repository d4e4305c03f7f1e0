#pragma once
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "base/uuid.hpp"
#include "core/records/utility_result.hpp"

namespace orvia {

// One session's memory of Controls request ids: tells a new id from a repeated
// one, refuses new ids after 4,096, and keeps the 32 newest stored results so
// that a repeated request is answered without running again.
class UtilityRequestLedger {
public:
    static constexpr std::size_t maximumSeenIDs = 4'096;
    static constexpr std::size_t maximumStoredResults = 32;
    static constexpr std::string_view fullText = "Reconnect to start more actions.";

    // True when `id` is new and now recorded; false when it was seen before
    // (also once the ledger is full). Throws `OrviaError` with `fullText` for a
    // new id after 4,096, recording nothing.
    bool begin(const Uuid& id);

    // The stored result of `id`, or none when never stored or already dropped.
    std::optional<UtilityResult> result(const Uuid& id) const;

    // Keeps `result` under its id, dropping the oldest kept result beyond 32.
    // Storing an id again replaces its result and lists the id twice in the
    // order; when the older listing is dropped, the id's result goes with it.
    void store(const UtilityResult& result);

    std::size_t seenCount() const { return seen_.size(); }
    std::size_t storedCount() const { return results_.size(); }

private:
    std::set<Uuid> seen_;
    std::map<Uuid, UtilityResult> results_;
    std::deque<Uuid> order_;  // ids of stored results, oldest first
};

}  // namespace orvia
