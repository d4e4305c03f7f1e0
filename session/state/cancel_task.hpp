#pragma once
#include "base/task.hpp"

namespace orvia {

// Cancels the task a slot holds, if any, and empties the slot.
inline void cancelTask(TaskHandle& slot) {
    if (!slot.valid()) return;
    slot.cancel();
    slot = TaskHandle();
}

inline void cancelTask(Task<void>& slot) {
    if (!slot.valid()) return;
    slot.cancel();
    slot = Task<void>();
}

}  // namespace orvia
