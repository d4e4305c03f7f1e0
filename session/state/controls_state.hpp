#pragma once
#include "base/date.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/utility_ledger.hpp"
#include "session/state/cancel_task.hpp"

namespace orvia {

// Controls admission: whether the controller may send requests and hear
// status updates, the epoch that work of an ended session compares against,
// the ledger of answered requests, the chain that runs requests in order and
// the rate window.
struct ControlsState {
    bool utilityEnabled = false;
    bool utilityUpdatesEnabled = false;
    bool choosingFiles = false;
    UtilityRequestLedger utilityLedger;
    Uuid utilityEpoch;
    Task<void> utilityTask;
    int queuedUtilities = 0;
    Date utilityRateWindow = distantPast;
    int utilityRateCount = 0;

    // A new epoch: work of the old one is dropped when it next looks.
    // Controls are off and the ledger starts empty.
    void beginNewEpoch() {
        utilityEpoch = Uuid::random();
        utilityEnabled = false;
        utilityUpdatesEnabled = false;
        utilityLedger = UtilityRequestLedger();
    }

    // The chain of admitted requests is cancelled and nothing is queued.
    void dropQueuedWork() {
        cancelTask(utilityTask);
        queuedUtilities = 0;
    }
};

}  // namespace orvia
