#pragma once

namespace orvia {

// The two grants the user gives the host: Screen Recording (capture the
// screen) and Accessibility (inject input). Queries never prompt.
class Permissions {
public:
    virtual ~Permissions() = default;

    virtual bool screenRecordingGranted() = 0;
    virtual bool accessibilityGranted() = 0;

    // The user's "Allow": asks the system for the grant. Whether it took
    // effect shows in the queries above.
    virtual void requestScreenRecording() = 0;
    virtual void requestAccessibility() = 0;
};

}  // namespace orvia
