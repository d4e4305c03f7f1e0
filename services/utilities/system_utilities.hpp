#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "base/task.hpp"
#include "core/defaults/user_defaults.hpp"
#include "files/library/host_file_offers.hpp"
#include "services/audio/audio_hardware.hpp"
#include "services/utilities/application_scan.hpp"
#include "services/utilities/application_system.hpp"
#include "services/utilities/audio_reading.hpp"
#include "services/utilities/host_utilities.hpp"
#include "services/utilities/pasteboard.hpp"
#include "services/utilities/source_icons.hpp"
#include "services/utilities/system_phone_audio_route.hpp"
#include "services/utilities/utility_ports.hpp"

namespace orvia {

// What the Controls services work with.
struct UtilityServices {
    Executor* main = nullptr;  // the main executor; also gives the clocks
    // Where the audio hardware is asked and changed; none: a queue of the
    // service's own.
    Executor* audioQueue = nullptr;
    // Where the application scan, icons, launches and the clipboard's calls
    // run, one at a time; none: a queue of the service's own.
    Executor* background = nullptr;
    std::shared_ptr<AudioHardware> audio;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<Pasteboard> pasteboard;  // the user's clipboard, used only with side effects
    ApplicationFolders folders;
    std::shared_ptr<ApplicationLauncher> launcher;
    std::shared_ptr<IconRenderer> icons;
    std::shared_ptr<HostFileOffers> files;
    std::unique_ptr<MediaPlayback> playback;
    // Whether the virtual microphone is installed and loaded.
    std::function<MicrophoneSetupState()> microphoneSetup;
    // Whether the host may press keys for the user (Accessibility).
    std::function<bool()> accessibilityTrusted;
};

// The Controls services of this computer: the actions the phone runs through
// Controls, the status snapshot and its pushes, and the app table. They are
// made of parts that `ports` hands out on their own, since others use them
// too: the microphone preference (kept in the user defaults), the icon
// registry, the silencing of the output while the computer's audio plays on
// the phone (which the observation re-applies to a newly chosen or raised
// output) and the media player.
//
// Threads: everything runs on the main executor, but for two kinds of work
// handed off with copies of what they need. The application scan, an
// application's icon (its entry, its file and its drawing), an application's
// start (its entry and the launch) and every call of the clipboard (which
// waits for the program that owns it) run on the background executor. Every call of the audio hardware (a round trip to the
// audio server) runs on the audio queue "Orvia.audioDevices", one at a time
// and in the order asked: the actions, the status snapshot's audio part and
// the observation's listeners hop there and back, and the silencing of the
// output lives there (`ports` hands it out behind a port that queues its
// calls). The audio system's change notifications arrive on its own thread
// and are only handed to the main executor there; each carries the epoch of
// its observation and is dropped once that has ended, as is a push whose
// reading comes back after the observation ended. The audio hardware is
// asked through SettlingAudioHardware, so that the volume action's answer,
// the status and the silencing's saved volume read a confirmed change at
// once, even where the audio system applies it a moment later.
class SystemUtilities final : public HostUtilities {
public:
    static constexpr const char* virtualMicrophoneUID = "dev.lantrevo.orvia.microphone.input";
    // Bursts of volume, mute and input notifications are settled this long.
    static constexpr double settleSeconds = 0.05;
    static constexpr int iconSide = 64;
    static constexpr std::size_t maximumIconBytes = 24'576;

    SystemUtilities(UtilityServices services, bool allowsSideEffects);
    ~SystemUtilities() override;
    SystemUtilities(const SystemUtilities&) = delete;
    SystemUtilities& operator=(const SystemUtilities&) = delete;

    void setOnStatusChange(std::function<void(const UtilityStatus& status)> callback) override;
    void setOnAudioAdjustment(std::function<void(const UtilityStatus& status)> callback) override;
    Task<UtilityResult> perform(UtilityRequest request, std::function<bool()> isCurrent) override;
    Task<UtilityStatus> currentStatus() override;
    void startObserving() override;
    void stopPhoneUtilities() override;

    // The ports of `utilities`: itself for the Controls and its parts for
    // the others.
    static UtilityPorts ports(std::shared_ptr<SystemUtilities> utilities);

    // The parts.
    const std::shared_ptr<StoredMicrophonePreference>& microphonePreference() const { return microphone_; }
    const std::shared_ptr<SourceIcons>& sourceIcons() const { return sourceIcons_; }
    // The silencing itself, which belongs to the audio queue.
    const std::shared_ptr<SystemPhoneAudioRoute>& route() const { return route_; }
    const std::shared_ptr<MediaPlayback>& playback() const { return playback_; }

    void stopObserving();

    // For tests.
    bool observing() const { return observing_; }

private:
    // An application listed by `apps`.
    struct ListedApplication {
        std::string location;
        std::string bundleIdentifier;
    };
    enum class Notification { output, settled };
    struct AudioWatch;  // the observation's listeners, on the audio queue

    Task<UtilityResult> run(const UtilityRequest& request, const std::function<bool()>& isCurrent);
    Task<UtilityResult> clipboardRead(UtilityRequest request);
    Task<UtilityResult> clipboardWrite(UtilityRequest request);
    Task<UtilityResult> listApps(UtilityRequest request, std::function<bool()> isCurrent);
    Task<UtilityResult> appIcon(UtilityRequest request);
    Task<UtilityResult> launchApp(UtilityRequest request, std::function<bool()> isCurrent);
    Task<UtilityResult> changeVolume(UtilityRequest request, std::function<bool()> isCurrent);
    Task<UtilityResult> changeOutput(UtilityRequest request, std::function<bool()> isCurrent);
    Task<UtilityResult> changeInput(UtilityRequest request, std::function<bool()> isCurrent);
    Task<UtilityResult> runMedia(UtilityRequest request, std::function<bool()> isCurrent);
    Task<UtilityResult> runFileAction(UtilityRequest request, std::function<bool()> isCurrent);
    Task<UtilityResult> answerWithStatus(Uuid id, std::function<bool()> isCurrent);

    // The audio part of the status, read on the audio queue, and the whole
    // status around it.
    Task<AudioReading> audioReading();
    UtilityStatus statusFrom(AudioReading reading);
    PhoneMicrophoneSetup phoneMicrophoneSetup();
    std::optional<std::string> mediaIconID();

    // Observation.
    std::function<void()> notifier(Notification kind);
    void notified(const Uuid& epoch, Notification kind);
    void observeOutputDevice();
    void scheduleStateUpdate();
    void settle();
    // Runs `read` on the audio queue and pushes the status built from what it
    // read, unless the observation ended meanwhile.
    void pushStatusAfter(std::function<AudioReading()> read);

    Executor* main_;
    std::unique_ptr<SerialQueue> ownBackground_;
    Executor* background_;
    // Shared with the route's port; does not own a queue handed in.
    std::shared_ptr<Executor> audioQueue_;
    std::shared_ptr<AudioHardware> audio_;
    std::shared_ptr<Pasteboard> pasteboard_;  // asked on the background executor
    ApplicationFolders folders_;
    std::shared_ptr<ApplicationLauncher> launcher_;
    std::shared_ptr<IconRenderer> icons_;
    std::shared_ptr<HostFileOffers> files_;
    std::shared_ptr<MediaPlayback> playback_;
    std::shared_ptr<StoredMicrophonePreference> microphone_;
    std::shared_ptr<SourceIcons> sourceIcons_;
    std::shared_ptr<SystemPhoneAudioRoute> route_;
    std::function<bool()> accessibilityTrusted_;
    bool allowsSideEffects_;

    std::function<void(const UtilityStatus&)> onStatusChange_;
    std::function<void(const UtilityStatus&)> onAudioAdjustment_;

    std::map<std::string, ListedApplication> applications_;
    std::map<std::string, Bytes> customIcons_;
    std::map<std::string, std::string> serviceIconIDs_;

    std::shared_ptr<PhoneAudioRoute> routePort_;
    std::shared_ptr<AudioWatch> watch_;
    TaskHandle stateTask_;
    bool statePending_ = false;
    Uuid observationEpoch_ = Uuid::random();
    bool observing_ = false;

    // Tells late notifications and tasks that the service is gone.
    std::shared_ptr<SystemUtilities*> lifetime_;
};

}  // namespace orvia
