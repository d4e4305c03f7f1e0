#pragma once
#include <functional>
#include <string>

#include "base/task.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "core/records/utility_status.hpp"

namespace orvia {

// The Controls services of the computer: the actions they run, the status
// snapshot and its pushes while the audio devices are observed. The
// microphone preference, the icon registry, the phone's audio route and the
// media player are ports of their own (`UtilityPorts`). Main executor only.
class HostUtilities {
public:
    virtual ~HostUtilities() = default;

    // Callbacks, called on the main executor.
    virtual void setOnStatusChange(std::function<void(const UtilityStatus& status)> callback) = 0;
    virtual void setOnAudioAdjustment(std::function<void(const UtilityStatus& status)> callback) = 0;

    // Runs one Controls request; never throws: failures are the result's
    // error. `isCurrent` tells whether the session that asked still stands.
    virtual Task<UtilityResult> perform(UtilityRequest request, std::function<bool()> isCurrent) = 0;

    // The status snapshot, read afresh; the audio devices are read off the
    // main executor.
    virtual Task<UtilityStatus> currentStatus() = 0;

    // Begins observing the computer's audio devices for unsolicited status.
    virtual void startObserving() = 0;
    // The Controls' side of a session end: the phone's audio route ended,
    // the player, the file offers, the app list and the icon ids forgotten.
    virtual void stopPhoneUtilities() = 0;
};

}  // namespace orvia
