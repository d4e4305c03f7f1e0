// The status snapshot and the observation of the audio devices that pushes
// it to the phone when something changes.
#include <algorithm>
#include <utility>

#include "base/completion.hpp"
#include "services/utilities/audio_device_access.hpp"
#include "services/utilities/system_utilities.hpp"

namespace orvia {

// The audio devices are read first and the playback sources refreshed after that, so `statusFrom`
// only combines results already at hand. It reads playback through `playback_`, so the refresh has
// to end before it runs.
Task<UtilityStatus> SystemUtilities::currentStatus() {
    auto reading = co_await audioReading();
    co_await playback_->refreshSources();
    co_return statusFrom(std::move(reading));
}

Task<AudioReading> SystemUtilities::audioReading() {
    // The closure carries its own copies instead of `this`, so the reading on the audio queue
    // touches no member of this object.
    auto read = [audio = audio_, allowsSideEffects = allowsSideEffects_] {
        return readAudio(*audio, virtualMicrophoneUID, allowsSideEffects);
    };
    co_return co_await runToEnd(*audioQueue_, std::move(read));
}

// Takes the reading by value because its two device lists are moved into the status; the plain
// flags and the volume are copied. Both the answer to a request and each pushed status are built
// here, so the two can't differ in form.
UtilityStatus SystemUtilities::statusFrom(AudioReading reading) {
    // The trust check is an optional callback: without one, shortcuts count as unavailable. With
    // side effects disallowed it isn't even called.
    const bool canUseShortcuts = allowsSideEffects_ && accessibilityTrusted_ && accessibilityTrusted_();
    UtilityStatus status(reading.volume, reading.muted, reading.canSetVolume, reading.canSetMute, canUseShortcuts);
    status.outputs = std::move(reading.outputs);

    const auto setup = phoneMicrophoneSetup();
    status.phoneMicrophoneSetup = setup;
    status.phoneMicrophoneReady = setup == PhoneMicrophoneSetup::ready;
    status.phoneMicrophoneSelected = reading.phoneMicrophoneSelected;
    status.inputs = std::move(reading.inputs);
    status.canSetInput = reading.canSetInput;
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

// Prefers the icon of the site that plays over the icon of the selected player's application.
// Without a site icon, the result is absent when no player is selected or its application isn't
// found in the folders.
std::optional<std::string> SystemUtilities::mediaIconID() {
    const auto snapshot = playback_->snapshot();
    const auto siteIcon = playback_->siteIcon();
    if (snapshot && snapshot->service && siteIcon) {
        // `operator[]` inserts an empty ID for a service seen for the first time, and the next
        // line fills it. Later calls find that ID again and replace only the icon stored under it,
        // so one service keeps one ID.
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

// The observation's listeners. They belong to the audio queue: registered,
// moved and removed there, in the order the main executor asked.
struct SystemUtilities::AudioWatch {
    std::vector<AudioHardware::ListenerID> system;  // default output and input, device list
    std::vector<AudioHardware::ListenerID> device;  // volume and mute of `observed`
    AudioObjectID observed = noAudioObject;

    // Clearing the list makes a repeated call harmless: the second one finds no IDs to remove.
    void removeDeviceListeners(AudioHardware& audio) {
        for (const auto id : device) audio.removeListener(id);
        device.clear();
        observed = noAudioObject;
    }
    void removeAll(AudioHardware& audio) {
        removeDeviceListeners(audio);
        for (const auto id : system) audio.removeListener(id);
        system.clear();
    }
};

// The order matters: `stopObserving` draws a new epoch, which the notifiers made below capture,
// and `observing_` must be true before `observeOutputDevice`, which otherwise returns at once.
void SystemUtilities::startObserving() {
    stopObserving();
    observing_ = true;
    // The notifiers are made here, at the call, and not on the audio queue, so they carry the
    // epoch of this observation. A changed device list is treated like a changed output and moves
    // the device listeners; a changed input only schedules an update.
    audioQueue_->post([audio = audio_, watch = watch_, output = notifier(Notification::output),
                       input = notifier(Notification::settled), catalog = notifier(Notification::output)] {
        for (const auto& [property, callback] : {std::pair{AudioProperty::defaultOutput, output},
                                                 std::pair{AudioProperty::defaultInput, input},
                                                 std::pair{AudioProperty::devices, catalog}}) {
            // A listener that can't be added is skipped, and the others are still registered.
            if (auto id = audio->addListener(audioSystemObject, property, callback)) watch->system.push_back(*id);
        }
    });
    observeOutputDevice();
}

std::function<void()> SystemUtilities::notifier(Notification kind) {
    // Runs on the audio system's thread: it only hands the notice over.
    return [main = main_, alive = std::weak_ptr<SystemUtilities*>(lifetime_), epoch = observationEpoch_, kind] {
        // The weak handle is locked only inside the posted turn, so a notice that arrives after
        // this object's end does nothing.
        main->post([alive, epoch, kind] {
            if (auto self = alive.lock()) (*self)->notified(epoch, kind);
        });
    };
}

void SystemUtilities::notified(const Uuid& epoch, Notification kind) {
    // A notice posted just before `stopObserving` still arrives afterwards, but with the old
    // epoch, and is dropped here even if a new observation has begun meanwhile.
    if (epoch != observationEpoch_ || !observing_) return;
    if (kind == Notification::output) {
        observeOutputDevice();
    } else {
        scheduleStateUpdate();
    }
}

// Moves the volume and mute listeners to the present default output and pushes a status, all in
// one reading on the audio queue. It also serves as the first push of a new observation.
void SystemUtilities::observeOutputDevice() {
    if (!observing_) return;
    pushStatusAfter([audio = audio_, watch = watch_, route = route_, settled = notifier(Notification::settled),
                     allowsSideEffects = allowsSideEffects_] {
        // The old listeners go first, since this call also resets `observed`, which the next line
        // sets.
        watch->removeDeviceListeners(*audio);
        watch->observed = audio_devices::defaultDevice(*audio, AudioScope::output);
        // A newly chosen output is silenced too.
        route->reapplyIfActive();
        for (const auto& [control, property] : {std::pair{AudioControl::volume, AudioProperty::volume},
                                               std::pair{AudioControl::mute, AudioProperty::mute}}) {
            // An output may have just one of the two controls: with mute but no volume, a single
            // listener is registered.
            if (!audio->hasControl(watch->observed, control)) continue;
            if (auto id = audio->addListener(watch->observed, property, settled)) watch->device.push_back(*id);
        }
        // Read last, so that the status shows the device after the route was applied again.
        return readAudio(*audio, virtualMicrophoneUID, allowsSideEffects);
    });
}

// The delay counts from the first notice and isn't extended by later ones: ten notices during one
// wait, as when a volume slider is dragged, give one push.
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
    // Cleared before the reading starts, so a change that comes during the reading schedules
    // another update instead of being lost.
    statePending_ = false;
    stateTask_ = TaskHandle();
    pushStatusAfter([audio = audio_, route = route_, allowsSideEffects = allowsSideEffects_] {
        // A volume raised on the computer is silenced again.
        route->reapplyIfActive();
        return readAudio(*audio, virtualMicrophoneUID, allowsSideEffects);
    });
}

// The epoch is taken at the call. If the observation stops or restarts before the reading is done,
// the result is thrown away and no status is pushed.
void SystemUtilities::pushStatusAfter(std::function<AudioReading()> read) {
    // Not kept: each push ends on its own, in the order asked, since the
    // audio queue runs the readings and the main executor their answers in
    // turn.
    spawn(*main_, [alive = std::weak_ptr<SystemUtilities*>(lifetime_), queue = audioQueue_,
                   epoch = observationEpoch_, read = std::move(read)]() -> Task<void> {
        auto reading = co_await runToEnd(*queue, read);
        // The observation may end while the running apps are listed.
        const auto current = [&]() -> SystemUtilities* {
            auto self = alive.lock();
            if (!self) return nullptr;
            auto& utilities = **self;
            return epoch == utilities.observationEpoch_ && utilities.observing_ ? &utilities : nullptr;
        };
        auto* utilities = current();
        if (!utilities) co_return;
        // This copy keeps the playback object in use across the suspension, during which
        // `utilities` may become invalid.
        const auto playback = utilities->playback_;
        co_await playback->refreshSources();
        // The pointer from before the suspension can't be trusted any more, so object, epoch and
        // `observing_` are checked again.
        utilities = current();
        if (utilities && utilities->onStatusChange_) utilities->onStatusChange_(utilities->statusFrom(std::move(reading)));
    });
}

// Also runs at each start, when there may be nothing to stop. The new epoch invalidates notices
// and pushes already under way, which can't be recalled.
void SystemUtilities::stopObserving() {
    observing_ = false;
    observationEpoch_ = Uuid::random();
    if (stateTask_.valid()) stateTask_.cancel();
    stateTask_ = TaskHandle();
    statePending_ = false;
    // Posted behind registrations asked earlier, so the queue removes those listeners too.
    audioQueue_->post([audio = audio_, watch = watch_] { watch->removeAll(*audio); });
}

}  // namespace orvia
