#pragma once
#include <functional>
#include <string>

namespace orvia {

// The silencing of the computer's output while its audio plays on the phone.
// Main executor only.
class PhoneAudioRoute {
public:
    virtual ~PhoneAudioRoute() = default;

    // Called on the main executor when an output chosen meanwhile could not
    // be silenced, with the text for the user.
    virtual void setOnPhoneRouteFailure(std::function<void(const std::string& message)> callback) = 0;
    // Puts back an output setting that an earlier run left applied.
    virtual void restorePhoneAudioRoute() = 0;
    // Silences the output; throws a text for the user when it cannot.
    virtual void startPhoneAudioRoute() = 0;
    // The route is no longer active: the recorded output setting is put back
    // and forgotten.
    virtual void endPhoneAudioRoute() = 0;
};

}  // namespace orvia
