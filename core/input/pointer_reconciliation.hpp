#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>

namespace orvia {

// The phone's rule for when the pointer position that the Mac reports may
// replace its own: only once the Mac has applied every pointer command that
// the phone has sent.
struct PointerReconciliation {
    std::uint64_t newestLocalRevision = 0;  // highest `pointerRevision` sent

    std::uint64_t record(std::uint64_t revision) {
        newestLocalRevision = std::max(newestLocalRevision, revision);
        return newestLocalRevision;
    }

    // An absent acknowledgement counts as 0.
    bool accepts(std::optional<std::uint64_t> acknowledged) const {
        return acknowledged.value_or(0) >= newestLocalRevision;
    }
};

}  // namespace orvia
