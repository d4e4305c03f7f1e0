#pragma once
#include <functional>
#include <memory>

#include "core/defaults/user_defaults.hpp"
#include "services/microphone/host_microphone.hpp"

namespace orvia {

// The user's choice to use the phone as the computer's microphone, and
// whether the virtual microphone is set up for it. Main executor only.
class PhoneMicrophonePreference {
public:
    virtual ~PhoneMicrophonePreference() = default;

    // Side effects allowed, the virtual microphone ready and the user's
    // preference on.
    virtual bool isPhoneMicrophoneEnabled() = 0;
    // Side effects allowed and the user's preference on.
    virtual bool phoneMicrophonePreference() = 0;
    // Stores the user's preference; nothing without side effects.
    virtual void setPhoneMicrophonePreference(bool enabled) = 0;
    virtual MicrophoneSetupState microphoneSetupState() = 0;
};

// The preference kept in the user defaults; the setup state as the virtual
// microphone's installer reports it.
class StoredMicrophonePreference final : public PhoneMicrophonePreference {
public:
    static constexpr const char* microphoneEnabledKey = "OrviaPhoneMicrophoneEnabled";

    StoredMicrophonePreference(std::shared_ptr<UserDefaults> defaults,
                               std::function<MicrophoneSetupState()> setupState, bool allowsSideEffects);

    bool isPhoneMicrophoneEnabled() override;
    bool phoneMicrophonePreference() override;
    void setPhoneMicrophonePreference(bool enabled) override;
    MicrophoneSetupState microphoneSetupState() override;

private:
    std::shared_ptr<UserDefaults> defaults_;
    std::function<MicrophoneSetupState()> setupState_;
    bool allowsSideEffects_;
};

}  // namespace orvia
