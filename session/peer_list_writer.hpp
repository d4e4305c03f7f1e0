#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "core/identity/vault.hpp"
#include "core/records/peer_record.hpp"

namespace orvia {

// The paired phones as stored in the vault, changed off the main executor.
//
// A change is a function of the stored list: it runs on the keychain's queue
// against the list as the changes asked before it left it, and its result is
// written there (the write ends with the disk's sync). Changes are applied and
// written one at a time in the order asked, so a later list is never
// overwritten by an earlier one, and a change whose write failed leaves the
// list as it was for the next. Every change asked reaches the vault, however
// soon the program ends after it, as long as the queue drains.
//
// Threads: `change` on the main executor; edits on the keychain's queue
// (the stored list is theirs alone); outcomes on the main executor.
class PeerListWriter {
public:
    // The new list made from the stored one; none when there is nothing to write.
    using Edit = std::function<std::optional<std::vector<PeerRecord>>(const std::vector<PeerRecord>& stored)>;
    struct Outcome {
        std::vector<PeerRecord> stored;   // the list as stored after the change
        bool wrote = false;               // the change was written
        std::optional<std::string> error;  // the write's failure; nothing changed
    };
    using Done = std::function<void(const Outcome&)>;

    // `stored`: the list as read when the host started.
    PeerListWriter(Executor& main, Executor& queue, Vault vault, std::vector<PeerRecord> stored);

    // Applies `edit` on the queue, writes its list, and runs `done` with the
    // outcome on the main executor (posted even when it is gone by then: it
    // holds what it needs weakly).
    void change(Edit edit, Done done);

private:
    struct Stored;

    Executor& main_;
    Executor& queue_;
    std::shared_ptr<Stored> stored_;
};

}  // namespace orvia
