// The silencing of the computer's output while its audio plays on the phone,
// and the put-back: the value from before goes back only where the output
// still holds what the host set, so a change the user made meanwhile wins.
#include <exception>

#include "base/log.hpp"
#include "core/orvia_error.hpp"
#include "services/utilities/audio_device_access.hpp"
#include "services/utilities/system_utilities.hpp"
#include "services/utilities/utility_texts.hpp"

namespace orvia {

namespace {

const Logger& routeLog() {
    static const Logger logger("PhoneAudioRoute");
    return logger;
}

}  // namespace

void SystemUtilities::startPhoneAudioRoute() {
    if (!allowsSideEffects_) throw OrviaError::invalid(utility_texts::routingDisabled);
    phoneRouteActive_ = true;
    try {
        applyPhoneAudioRoute();
    } catch (...) {
        phoneRouteActive_ = false;
        if (phoneRoute_) putBack(*phoneRoute_);
        phoneRoute_.reset();
        forgetRoute();
        throw;
    }
}

void SystemUtilities::applyPhoneAudioRoute() {
    const auto device = audio_devices::defaultDevice(*audio_, AudioScope::output);
    if (phoneRoute_ && phoneRoute_->device != device) {
        // The user chose another output: the old one gets its value back.
        putBack(*phoneRoute_);
        phoneRoute_.reset();
    }
    if (!phoneRoute_) {
        std::optional<PhoneRoute> chosen;
        for (const auto control : {AudioControl::volume, AudioControl::mute}) {
            if (!audio_devices::canSetControl(*audio_, device, control)) continue;
            const auto value = audio_devices::controlValue(*audio_, device, control);
            if (!value) continue;
            chosen = PhoneRoute{device, control, *value, control == AudioControl::volume ? 0.0 : 1.0};
            break;
        }
        if (!chosen) throw OrviaError::invalid(utility_texts::hardwareVolumeOnly);
        phoneRoute_ = chosen;
        storeRoute(*chosen);
    }
    if (phoneRoute_->selector == AudioControl::mute) {
        if (audio_->mute(device) != 1u) audio_devices::setMute(*audio_, device, 1);
    } else {
        const auto volume = audio_->volume(device);
        if (!volume || *volume != 0.0f) audio_devices::setVolume(*audio_, device, 0);
    }
}

void SystemUtilities::endPhoneAudioRoute() {
    phoneRouteActive_ = false;
    if (phoneRoute_) putBack(*phoneRoute_);
    phoneRoute_.reset();
    forgetRoute();
}

void SystemUtilities::restorePhoneAudioRoute() {
    if (!allowsSideEffects_ || !defaults_) return;
    const auto stored = defaults_->value(StoredPhoneRoute::key);
    if (!stored) return;
    const auto route = StoredPhoneRoute::fromJSON(*stored);
    if (!route) {
        // Only an edited or damaged file holds one; it can never be put back.
        routeLog().error("The saved output setting is not valid and was dropped.");
        forgetRoute();
        return;
    }
    // A device that is not connected now keeps the record for a later launch.
    if (route->uid.empty()) return;
    const auto device = audio_devices::deviceWithUID(*audio_, AudioScope::output, route->uid);
    if (device == noAudioObject) return;
    audio_devices::restoreAudioProperty(*audio_, device, route->selector, route->before, route->applied);
    forgetRoute();
}

void SystemUtilities::putBack(const PhoneRoute& route) {
    audio_devices::restoreAudioProperty(*audio_, route.device, route.selector, route.before, route.applied);
}

void SystemUtilities::storeRoute(const PhoneRoute& route) {
    if (!defaults_) return;
    StoredPhoneRoute stored{audio_->uid(route.device).value_or(std::string()), route.selector, route.before,
                            route.applied};
    try {
        defaults_->setValue(StoredPhoneRoute::key, stored.json());
    } catch (const std::exception& error) {
        routeLog().error(std::string("Could not save the output setting: ") + error.what());
    }
}

void SystemUtilities::forgetRoute() {
    if (!defaults_) return;
    try {
        defaults_->removeValue(StoredPhoneRoute::key);
    } catch (const std::exception& error) {
        routeLog().error(std::string("Could not remove the saved output setting: ") + error.what());
    }
}

}  // namespace orvia
