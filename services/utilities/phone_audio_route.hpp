#pragma once
#include <functional>
#include <string>

#include "base/task.hpp"

namespace orvia {

// The silencing of the computer's output while its audio plays on the phone.
// Called on the main executor; none of it waits there.
class PhoneAudioRoute {
public:
    virtual ~PhoneAudioRoute() = default;

    // Called on the main executor when an output chosen meanwhile could not
    // be silenced, with the text for the user.
    virtual void setOnPhoneRouteFailure(std::function<void(const std::string& message)> callback) = 0;
    // Puts back an output setting that an earlier run left applied.
    virtual void restorePhoneAudioRoute() = 0;
    // Silences the output; fails with a text for the user when it cannot.
    virtual Task<void> startPhoneAudioRoute() = 0;
    // The route is no longer active: the recorded output setting is put back
    // and forgotten. Whatever the service reads of the output afterwards sees
    // it put back.
    virtual void endPhoneAudioRoute() = 0;
};

}  // namespace orvia
