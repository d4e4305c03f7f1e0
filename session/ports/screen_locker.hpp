#pragma once

namespace orvia {

// Locks the user's screen for the Controls action `lock`.
class ScreenLocker {
public:
    virtual ~ScreenLocker() = default;

    // Asks the system to lock the screen now; returns once the request was
    // accepted. Throws OrviaError with a text for the phone when it was not.
    // Main executor.
    virtual void lockScreen() = 0;
};

}  // namespace orvia
