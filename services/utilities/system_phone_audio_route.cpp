// The silencing of the computer's output while its audio plays on the phone,
// and the put-back: the value from before goes back only where the output
// still holds what the host set, so a change the user made meanwhile wins.
#include "services/utilities/system_phone_audio_route.hpp"

#include <cstddef>
#include <exception>
#include <utility>

#include "base/log.hpp"
#include "core/orvia_error.hpp"
#include "services/utilities/audio_device_access.hpp"
#include "services/utilities/utility_texts.hpp"

namespace orvia {

const Logger& phoneAudioRouteLog() {
    static const Logger logger("PhoneAudioRoute");
    return logger;
}

SystemPhoneAudioRoute::SystemPhoneAudioRoute(Executor* queue, std::shared_ptr<AudioHardware> audio,
                                             std::shared_ptr<UserDefaults> defaults, bool allowsSideEffects)
    : queue_(queue),
      audio_(std::move(audio)),
      defaults_(std::move(defaults)),
      allowsSideEffects_(allowsSideEffects),
      lifetime_(std::make_shared<SystemPhoneAudioRoute*>(this)) {}

SystemPhoneAudioRoute::~SystemPhoneAudioRoute() {
    lifetime_.reset();
    if (owedListener_) audio_->removeListener(*owedListener_);
}

void SystemPhoneAudioRoute::setOnPhoneRouteFailure(std::function<void(const std::string&)> callback) {
    onPhoneRouteFailure_ = std::move(callback);
}

void SystemPhoneAudioRoute::reapplyIfActive() {
    if (!phoneRouteActive_) return;
    try {
        applyPhoneAudioRoute();
    } catch (const std::exception& error) {
        if (onPhoneRouteFailure_) onPhoneRouteFailure_(error.what());
    }
}

void SystemPhoneAudioRoute::startPhoneAudioRoute() {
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

void SystemPhoneAudioRoute::applyPhoneAudioRoute() {
    // An output that returned gets its own value back before it is judged.
    settleOwedPutBacks();
    const auto device = audio_devices::defaultDevice(*audio_, AudioScope::output);
    if (phoneRoute_ && (phoneRoute_->device != device ||
                        (!phoneRoute_->uid.empty() && audio_->uid(device) != phoneRoute_->uid))) {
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
            chosen = PhoneRoute{device, control, *value, control == AudioControl::volume ? 0.0 : 1.0, {}, {}};
            if (control == AudioControl::volume) {
                chosen->channels = audio_->channelVolumes(device).value_or(std::vector<double>());
            }
            chosen->uid = audio_->uid(device).value_or(std::string());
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

void SystemPhoneAudioRoute::endPhoneAudioRoute() {
    phoneRouteActive_ = false;
    if (phoneRoute_) putBack(*phoneRoute_);
    phoneRoute_.reset();
    forgetRoute();
}

void SystemPhoneAudioRoute::restorePhoneAudioRoute() {
    if (!allowsSideEffects_ || !defaults_) return;
    settleOwedPutBacks();
    const auto stored = defaults_->value(StoredPhoneRoute::key);
    if (!stored) return;
    const auto route = StoredPhoneRoute::fromJSON(*stored);
    if (!route) {
        // Only an edited or damaged file holds one; it can never be put back.
        phoneAudioRouteLog().error("The saved output setting is not valid and was dropped.");
        forgetRoute();
        return;
    }
    // A record without a uid can only wait for a later launch.
    if (route->uid.empty()) return;
    const auto device = audio_devices::deviceWithUID(*audio_, AudioScope::output, route->uid);
    if (device == noAudioObject) {
        // The output is not connected now: the put-back waits for it among
        // the owed ones, where a later recording does not replace it.
        owe(*route);
    } else {
        audio_devices::restoreAudioProperty(*audio_, device, route->selector, route->before, route->applied,
                                            route->channels);
    }
    forgetRoute();
}

void SystemPhoneAudioRoute::putBack(const PhoneRoute& route) {
    auto device = route.device;
    if (!route.uid.empty()) {
        // Found by uid: an output that went away and returned has a new id.
        device = audio_devices::deviceWithUID(*audio_, AudioScope::output, route.uid);
        if (device == noAudioObject) {
            owe(StoredPhoneRoute{route.uid, route.selector, route.before, route.applied, route.channels});
            return;
        }
    }
    audio_devices::restoreAudioProperty(*audio_, device, route.selector, route.before, route.applied,
                                        route.channels);
}

void SystemPhoneAudioRoute::storeRoute(const PhoneRoute& route) {
    if (!defaults_) return;
    StoredPhoneRoute stored{route.uid, route.selector, route.before, route.applied, route.channels};
    defaults_->setValue(StoredPhoneRoute::key, stored.json());
    // In the file before the output changes: a run killed from here on leaves
    // it for the next one to put back.
    defaults_->waitUntilWritten();
}

// --- put-backs owed to outputs that are gone

std::vector<StoredPhoneRoute> SystemPhoneAudioRoute::owedPutBacks() const {
    if (!defaults_) return owed_;
    const auto stored = defaults_->value(StoredPhoneRoute::owedKey);
    return stored ? StoredPhoneRoute::listFromJSON(*stored) : std::vector<StoredPhoneRoute>();
}

void SystemPhoneAudioRoute::setOwedPutBacks(std::vector<StoredPhoneRoute> owed) {
    if (owed.size() > StoredPhoneRoute::maximumOwed) {
        owed.erase(owed.begin(), owed.end() - static_cast<std::ptrdiff_t>(StoredPhoneRoute::maximumOwed));
    }
    if (defaults_) {
        if (owed.empty()) {
            defaults_->removeValue(StoredPhoneRoute::owedKey);
        } else {
            auto list = nlohmann::json::array();
            for (const auto& route : owed) list.push_back(route.json());
            defaults_->setValue(StoredPhoneRoute::owedKey, list);
        }
    }
    const bool waiting = !owed.empty();
    owed_ = std::move(owed);
    if (waiting && !owedListener_) {
        // Runs on the audio system's thread: it only hands the notice over.
        owedListener_ = audio_->addListener(
            audioSystemObject, AudioProperty::devices,
            [queue = queue_, alive = std::weak_ptr<SystemPhoneAudioRoute*>(lifetime_)] {
                queue->post([alive] {
                    if (auto self = alive.lock()) (*self)->settleOwedPutBacks();
                });
            });
    } else if (!waiting && owedListener_) {
        audio_->removeListener(*owedListener_);
        owedListener_.reset();
    }
}

void SystemPhoneAudioRoute::owe(StoredPhoneRoute route) {
    auto owed = owedPutBacks();
    // One put-back an output: the newer is what the output held last.
    std::erase_if(owed, [&](const StoredPhoneRoute& held) { return held.uid == route.uid; });
    owed.push_back(std::move(route));
    setOwedPutBacks(std::move(owed));
}

void SystemPhoneAudioRoute::settleOwedPutBacks() {
    auto owed = owedPutBacks();
    if (owed.empty()) {
        if (owedListener_) setOwedPutBacks({});
        return;
    }
    const auto before = owed.size();
    std::erase_if(owed, [&](const StoredPhoneRoute& route) {
        const auto device = audio_devices::deviceWithUID(*audio_, AudioScope::output, route.uid);
        if (device == noAudioObject) return false;
        audio_devices::restoreAudioProperty(*audio_, device, route.selector, route.before, route.applied,
                                            route.channels);
        return true;
    });
    if (owed.size() != before || !owedListener_) setOwedPutBacks(std::move(owed));
}

void SystemPhoneAudioRoute::forgetRoute() {
    if (defaults_) defaults_->removeValue(StoredPhoneRoute::key);
}

}  // namespace orvia
