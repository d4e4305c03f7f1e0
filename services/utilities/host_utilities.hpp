#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/utility_app.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "core/records/utility_status.hpp"
#include "services/microphone/host_microphone.hpp"
#include "services/playback/media_playback.hpp"

namespace orvia {

// The Controls services of the Mac: the actions it runs, the status snapshot
// and the silencing of the Mac output while Mac audio plays on the phone.
// Main executor only.
class HostUtilities {
public:
    virtual ~HostUtilities() = default;

    // Callbacks, called on the main executor.
    virtual void setOnStatusChange(std::function<void(const UtilityStatus& status)> callback) = 0;
    virtual void setOnPhoneRouteFailure(std::function<void(const std::string& message)> callback) = 0;
    virtual void setOnAudioAdjustment(std::function<void(const UtilityStatus& status)> callback) = 0;

    // Runs one Controls request; never throws: failures are the result's
    // error. `isCurrent` tells whether the session that asked still stands.
    virtual Task<UtilityResult> perform(UtilityRequest request, std::function<bool()> isCurrent) = 0;

    virtual UtilityStatus currentStatus() = 0;

    // Puts back a Mac output setting that an earlier run left applied.
    virtual void restorePhoneAudioRoute() = 0;
    // Silences the Mac output while Mac audio plays on the phone; throws a
    // text for the user when it cannot.
    virtual void startPhoneAudioRoute() = 0;
    // The phone route is no longer active: the recorded output setting is put
    // back and forgotten.
    virtual void endPhoneAudioRoute() = 0;

    // Begins observing the Mac's audio devices for unsolicited status.
    virtual void startObserving() = 0;
    // The utilities' side of a session end.
    virtual void stopPhoneUtilities() = 0;

    // A stable id for an application's icon, by the application's location.
    virtual std::optional<std::string> sourceIconID(const std::string& applicationLocation) = 0;
    // Application locations by icon id, which `appIcon` looks ids up in; the
    // host adds the audio sources it lists.
    virtual std::size_t sourceIconCount() const = 0;
    virtual void addSourceIcon(const std::string& iconID, const std::string& applicationLocation) = 0;

    // Side effects allowed, the virtual microphone ready and the user's
    // preference on.
    virtual bool isPhoneMicrophoneEnabled() = 0;
    // Side effects allowed and the user's preference on.
    virtual bool phoneMicrophonePreference() = 0;
    // Stores the user's preference; nothing without side effects.
    virtual void setPhoneMicrophonePreference(bool enabled) = 0;
    virtual MicrophoneSetupState microphoneSetupState() = 0;

    virtual MediaPlayback& playback() = 0;
};

}  // namespace orvia
