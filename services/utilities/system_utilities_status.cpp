// The status snapshot and the observation of the audio devices that pushes
// it to the phone when something changes.
#include <algorithm>
#include <utility>

#include "services/utilities/audio_device_access.hpp"
#include "services/utilities/system_utilities.hpp"

namespace orvia {

UtilityStatus SystemUtilities::currentStatus() {
    const auto output = audio_devices::defaultDevice(*audio_, AudioScope::output);
    auto volume = audio_devices::controlValue(*audio_, output, AudioControl::volume);
    // The phone shows 0...1: an amplified output reads as full there.
    if (volume) volume = std::min(*volume, 1.0);
    const auto mute = audio_devices::controlValue(*audio_, output, AudioControl::mute);
    const bool canUseShortcuts = allowsSideEffects_ && accessibilityTrusted_ && accessibilityTrusted_();
    UtilityStatus status(volume, mute ? std::optional<bool>(*mute != 0) : std::nullopt,
                         audio_devices::canSetControl(*audio_, output, AudioControl::volume),
                         audio_devices::canSetControl(*audio_, output, AudioControl::mute), canUseShortcuts);
    status.outputs = audio_devices::audioOutputs(*audio_);

    const auto setup = phoneMicrophoneSetup();
    status.phoneMicrophoneSetup = setup;
    status.phoneMicrophoneReady = setup == PhoneMicrophoneSetup::ready;
    const auto input = audio_devices::defaultDevice(*audio_, AudioScope::input);
    const auto inputUID = input == noAudioObject ? std::nullopt : audio_->uid(input);
    status.phoneMicrophoneSelected = inputUID == virtualMicrophoneUID;
    std::vector<AudioInput> inputs;
    for (const auto& device : audio_devices::usableDevices(*audio_, AudioScope::input)) {
        // The virtual microphone is the phone's own: the phone lists it apart.
        if (!device.uid || *device.uid == virtualMicrophoneUID || !device.name) continue;
        inputs.emplace_back(*device.uid, *device.name, device.id == input,
                            audio_devices::isContinuityTransport(device.transportType));
    }
    status.inputs = std::move(inputs);
    status.canSetInput = allowsSideEffects_ && audio_->canSetDefaultDevice(AudioScope::input);
    status.supportsPhoneMicrophone = allowsSideEffects_;

    status.mediaName = playback_->selectedName();
    status.mediaNotice = playback_->notice();
    status.mediaIconID = mediaIconID();
    status.players = playback_->playerSources();
    status.playback = playback_->snapshot();
    status.selectedPlayer = playback_->selected();
    status.supportsLock = allowsSideEffects_;
    status.supportsAudio = allowsSideEffects_;
    status.supportsDownloads = true;
    status.supportsFileLibrary = true;
    return status;
}

std::optional<std::string> SystemUtilities::mediaIconID() {
    const auto snapshot = playback_->snapshot();
    const auto siteIcon = playback_->siteIcon();
    if (snapshot && snapshot->service && siteIcon) {
        auto& id = serviceIconIDs_[*snapshot->service];
        if (id.empty()) id = Uuid::random().string();
        customIcons_[id] = *siteIcon;
        return id;
    }
    const auto selected = playback_->selected();
    if (!selected) return std::nullopt;
    const auto location = findApplication(folders_.applications, *selected);
    if (!location) return std::nullopt;
    return sourceIcons_->sourceIconID(location->string());
}

// --- observation

void SystemUtilities::startObserving() {
    stopObserving();
    observing_ = true;
    outputListener_ = audio_->addListener(audioSystemObject, AudioProperty::defaultOutput, notifier(Notification::output));
    inputListener_ = audio_->addListener(audioSystemObject, AudioProperty::defaultInput, notifier(Notification::settled));
    catalogListener_ = audio_->addListener(audioSystemObject, AudioProperty::devices, notifier(Notification::output));
    observeOutputDevice();
}

std::function<void()> SystemUtilities::notifier(Notification kind) {
    // Runs on the audio system's thread: it only hands the notice over.
    return [main = main_, alive = std::weak_ptr<SystemUtilities*>(lifetime_), epoch = observationEpoch_, kind] {
        main->post([alive, epoch, kind] {
            if (auto self = alive.lock()) (*self)->notified(epoch, kind);
        });
    };
}

void SystemUtilities::notified(const Uuid& epoch, Notification kind) {
    if (epoch != observationEpoch_ || !observing_) return;
    if (kind == Notification::output) {
        observeOutputDevice();
    } else {
        scheduleStateUpdate();
    }
}

void SystemUtilities::observeOutputDevice() {
    if (!observing_) return;
    removeOutputDeviceListeners();
    observedDevice_ = audio_devices::defaultDevice(*audio_, AudioScope::output);
    // A newly chosen output is silenced too.
    route_->reapplyIfActive();
    for (const auto& [control, property] : {std::pair{AudioControl::volume, AudioProperty::volume},
                                           std::pair{AudioControl::mute, AudioProperty::mute}}) {
        if (!audio_->hasControl(observedDevice_, control)) continue;
        if (auto id = audio_->addListener(observedDevice_, property, notifier(Notification::settled))) {
            audioListeners_.push_back(*id);
        }
    }
    if (onStatusChange_) onStatusChange_(currentStatus());
}

void SystemUtilities::scheduleStateUpdate() {
    // One pending update serves every notice until it runs.
    if (!observing_ || statePending_) return;
    statePending_ = true;
    stateTask_ = spawn(*main_, [alive = std::weak_ptr<SystemUtilities*>(lifetime_)]() -> Task<void> {
        co_await sleepFor(settleSeconds, ClockKind::continuous);
        if (auto self = alive.lock()) (*self)->settle();
    });
}

void SystemUtilities::settle() {
    statePending_ = false;
    stateTask_ = TaskHandle();
    // A volume raised on the computer is silenced again.
    route_->reapplyIfActive();
    if (onStatusChange_) onStatusChange_(currentStatus());
}

void SystemUtilities::removeOutputDeviceListeners() {
    for (const auto id : audioListeners_) audio_->removeListener(id);
    audioListeners_.clear();
    observedDevice_ = noAudioObject;
}

void SystemUtilities::stopObserving() {
    observing_ = false;
    observationEpoch_ = Uuid::random();
    if (stateTask_.valid()) stateTask_.cancel();
    stateTask_ = TaskHandle();
    statePending_ = false;
    removeOutputDeviceListeners();
    for (auto* listener : {&outputListener_, &inputListener_, &catalogListener_}) {
        if (*listener) audio_->removeListener(**listener);
        listener->reset();
    }
}

}  // namespace orvia
