#pragma once
#include "session/ports/permissions.hpp"

namespace orvia::testing {

// Grants that a test sets. A request counts and, unless `grantOnRequest` is
// false, grants.
class FakePermissions final : public Permissions {
public:
    bool screenRecording = false;
    bool accessibility = false;
    bool grantOnRequest = true;
    int screenRecordingRequests = 0;
    int accessibilityRequests = 0;

    bool screenRecordingGranted() override { return screenRecording; }
    bool accessibilityGranted() override { return accessibility; }
    void requestScreenRecording() override {
        ++screenRecordingRequests;
        if (grantOnRequest) screenRecording = true;
    }
    void requestAccessibility() override {
        ++accessibilityRequests;
        if (grantOnRequest) accessibility = true;
    }
};

}  // namespace orvia::testing
