#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "core/defaults/user_defaults.hpp"
#include "services/audio/audio_hardware.hpp"
#include "services/utilities/phone_route.hpp"

namespace orvia {

// The log of the route's silencing and put-back.
const Logger& phoneAudioRouteLog();

// The phone audio route over the audio system: records the default output's
// volume (or its mute, for an output without a settable volume) and silences
// it; the value from before goes back only where the output still holds what
// the host set, so a change the user made meanwhile wins. The record is kept
// in the user defaults until it is put back, so that a crash leaves nothing
// silenced past the next launch.
//
// Threads: it lives on `queue`, the executor where the audio hardware is
// asked (the Controls' audio queue; the main executor reaches it through
// QueuedPhoneAudioRoute), and its calls wait for the audio system there. The
// audio system's device-list notices, which arrive on its own thread, are
// only handed to `queue`; so is the failure callback called.
class SystemPhoneAudioRoute final {
public:
    SystemPhoneAudioRoute(Executor* queue, std::shared_ptr<AudioHardware> audio,
                          std::shared_ptr<UserDefaults> defaults, bool allowsSideEffects);
    ~SystemPhoneAudioRoute();
    SystemPhoneAudioRoute(const SystemPhoneAudioRoute&) = delete;
    SystemPhoneAudioRoute& operator=(const SystemPhoneAudioRoute&) = delete;

    // As PhoneAudioRoute's, but run where they are called and waiting there;
    // the start throws a text for the user.
    void setOnPhoneRouteFailure(std::function<void(const std::string& message)> callback);
    void restorePhoneAudioRoute();
    void startPhoneAudioRoute();
    void endPhoneAudioRoute();

    // Records and silences the current default output (again); throws.
    void applyPhoneAudioRoute();
    // The output or its level changed: while the route is active, silences
    // the output again, reporting a failure to the failure callback.
    void reapplyIfActive();
    // Puts back what is owed to outputs that have returned.
    void settleOwedPutBacks();

    const std::optional<PhoneRoute>& phoneRoute() const { return phoneRoute_; }
    bool phoneRouteActive() const { return phoneRouteActive_; }

private:
    void putBack(const PhoneRoute& route);
    void forgetRoute();
    void storeRoute(const PhoneRoute& route);
    // Put-backs owed to outputs that are gone: kept in the user defaults
    // (in memory without them), put back when their output returns.
    std::vector<StoredPhoneRoute> owedPutBacks() const;
    void setOwedPutBacks(std::vector<StoredPhoneRoute> owed);
    void owe(StoredPhoneRoute route);

    Executor* queue_;
    std::shared_ptr<AudioHardware> audio_;
    std::shared_ptr<UserDefaults> defaults_;
    bool allowsSideEffects_;

    std::optional<PhoneRoute> phoneRoute_;
    bool phoneRouteActive_ = false;
    std::function<void(const std::string&)> onPhoneRouteFailure_;
    std::vector<StoredPhoneRoute> owed_;  // without user defaults
    // Watches the device list while a put-back is owed.
    std::optional<AudioHardware::ListenerID> owedListener_;

    // Tells late notifications that the route is gone.
    std::shared_ptr<SystemPhoneAudioRoute*> lifetime_;
};

}  // namespace orvia
