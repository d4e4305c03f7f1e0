#pragma once

#include "base/executor.hpp"

namespace orvia {

// Locks the user's screen for the Controls action `lock`.
class ScreenLocker {
public:
    virtual ~ScreenLocker() = default;

    // Asks the system to lock the screen now; returns once the request was
    // accepted. Throws OrviaError with a text for the phone when it was not.
    // May wait seconds for the system: called on `queue()` only, never on the
    // main executor.
    virtual void lockScreen() = 0;

    // Where lockScreen runs, one call at a time. The locker outlives the work
    // posted to it.
    virtual Executor& queue() = 0;
};

}  // namespace orvia
