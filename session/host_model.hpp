#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/completion.hpp"
#include "base/date.hpp"
#include "base/executor.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "core/channel/listener.hpp"
#include "core/identity/local_identity.hpp"
#include "core/identity/vault.hpp"
#include "core/lease/handoff_lease.hpp"
#include "core/records/failure.hpp"
#include "core/records/handshake.hpp"
#include "core/records/invitation.hpp"
#include "core/records/screen_cursor.hpp"
#include "core/records/screen_selection.hpp"
#include "core/records/screen_video_format.hpp"
#include "core/records/utility_ledger.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_status.hpp"
#include "core/trust/trust_policy.hpp"
#include "core/wire/message_kind.hpp"
#include "screen/route/media_route.hpp"
#include "session/control_channel_link.hpp"
#include "session/host_environment.hpp"
#include "session/host_state.hpp"
#include "session/peer_list_writer.hpp"
#include "session/ports/file_picker.hpp"
#include "session/state/remote_session_state.hpp"
#include "session/topics/computer_audio.hpp"
#include "session/topics/controls.hpp"
#include "session/topics/file_channel.hpp"
#include "session/topics/pairing.hpp"
#include "session/topics/phone_microphone.hpp"
#include "session/topics/remote_input.hpp"
#include "session/topics/screen_session.hpp"
#include "session/topics/session_topic.hpp"
#include "session/topics/state_publisher.hpp"

namespace orvia {

// The one object that holds the remote session: the two listeners, the
// accepted channels and their roles, pairing, the session tokens, Controls
// admission, the services of screen sharing, files, audio and microphone, and
// the state that the window shows (`state`).
//
// Confined to the main executor: it is created there and every operation,
// callback and timer runs there. Work that arrives on other queues (channels,
// the network, capture) hops to it, holding the model weakly. One instance
// lives for the life of the program. The entry points check, in debug and
// sanitizer builds, that they run on the main executor.
//
// Each topic of the session is an object that owns its state and its work
// (session/topics/: pairing, the file channel, Controls, the screen session
// with its cursor, remote input, the computer's audio, the phone
// microphone); the model routes messages to
// them and calls them, in one order, when a session ends or a channel
// closes. The model's own operations are divided over several files:
// construction (host_model.cpp), listeners and admission
// (host_model_listeners.cpp), the health clock and system events
// (host_model_health.cpp), the end of a session and channel closes
// (host_model_session_end.cpp), the dispatcher (host_model_dispatch.cpp),
// handshake, recovery and hand-off (host_model_handshake.cpp), the Controls
// actions (host_model_controls_actions.cpp), and the window's entry points
// into the topics
// (host_model_pairing.cpp, host_model_audio.cpp, host_model_file_panels.cpp).
class HostModel final : public std::enable_shared_from_this<HostModel> {
public:
    // Status texts.
    static constexpr const char* startingText = "Starting Orvia\u2026";
    static constexpr const char* readyText = Pairing::readyText;
    // What the phone hears when the user stops the session or quits.
    static constexpr const char* stoppedOnMacText = "Stopped on your Mac";
    // How long a quit waits at most for that farewell to leave.
    static constexpr double farewellLimitSeconds = 1.0;

    // Limits.
    static constexpr std::size_t maximumChannels = 12;
    static constexpr double authenticationSeconds = 12.0;
    static constexpr double healthInterval = 1.0;
    static constexpr double controllerSilenceSeconds = 6.0;
    static constexpr double lockDelaySeconds = 0.2;

    // Builds the model in the documented order: state, services, identity and
    // listeners, timers and observers. Never fails: an error on the way
    // becomes `state().status`. Call on the main executor.
    static std::shared_ptr<HostModel> create(HostEnvironment environment, HostOptions options);
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    // The published state, and the callback that hears every assignment.
    const HostState& state() const { return state_; }
    // The pin of the connected controller's phone, if one is connected.
    std::optional<std::string> controllerPin() const;
    void setOnChange(std::function<void(const HostState&)> callback) { onChange_ = std::move(callback); }

    // The shell's callbacks: the volume indicator (no status: hide it) and the
    // window over which the file picker shows.
    void setOnRemoteAudioAdjustment(std::function<void(const std::optional<UtilityStatus>&)> callback) {
        onRemoteAudioAdjustment_ = std::move(callback);
    }
    // Shows the main window and gives it as the carrier of the file panels;
    // none when there is no window.
    void setOnPresentFilePicker(std::function<std::shared_ptr<FilePickerWindow>()> callback) {
        onPresentFilePicker_ = std::move(callback);
    }

    // Ends the remote session, whatever its cause, in one fixed order; tells
    // the phone `reason` (with `code`) and leaves it in the status.
    // `farewellSent` runs once on the main executor when that `failure` has
    // left (its send completed, or it could not be sent), or at once (posted)
    // when no phone is connected.
    void endRemoteSession(const std::string& reason, std::optional<Failure::Code> code,
                          SessionEndOptions options = {}, std::function<void()> farewellSent = {});

    // The user's quit ("Quit Orvia", SIGTERM): closes both ports and
    // withdraws the announcement, ends the session as the window's Disconnect
    // does and calls `done` once on the main executor,
    // as soon as the phone's farewell has left, after
    // `farewellLimitSeconds` when it never does, or at once without a phone.
    void quit(std::function<void()> done);

    // Reads both permissions again and publishes them, with what a change
    // means for a running session (the health clock does this every second;
    // the window's "Allow" buttons at once).
    void refreshPermissions();

    // Pairing, called by the window and the status menu.
    void openPairing();
    void approveEnrollment();
    void cancelPairing();
    void removePeer(const std::string& pin);

    // The phone microphone's setup, called by the window: the user's
    // permission (stored, and a microphone in use stopped when it is taken
    // back), the installer, and the refresh of `microphoneEnabled` and
    // `microphoneSetup` that the window repeats while it shows them.
    void setPhoneMicrophoneEnabled(bool enabled);
    void openMicrophoneSetup();
    void loadMicrophoneSettings();
    // Whether the window's microphone section is open (its disclosure, and
    // the status menu's "iPhone Microphone…").
    void setShowingMicrophoneSetup(bool showing);
    // Ends the phone microphone in use, if any; `restore` gives the previous
    // default input back (the window's stop button).
    void stopPhoneMicrophone(bool restore);

    // Ends the file channel and the file being received, if any.
    void endFileTransfer();

    // The folder panel: folders chosen in it become available to the phone;
    // an error is shown as the status. Does nothing while a panel is open.
    void addAvailableFolder();
    // The file panel: the files chosen in it are offered to the connected
    // phone, replacing earlier offers; an error is shown as the status.
    void sendFiles();
    // Offers `urls` to the connected phone; throws OrviaError with the reason.
    void offerFiles(const std::vector<std::filesystem::path>& urls);

    // Shows the files received in this session in the file manager (the
    // status menu's item).
    void revealReceivedFiles();

    // The file library that the window's File Access section shows and edits
    // (folders, allowed phones, its notice); observe it with its own change
    // callback.
    HostFileLibrary& fileLibrary();
    // Opens or closes the window's File Access section.
    void setShowingFileLibrary(bool showing);

    // The Mac's identity once loaded.
    const LocalIdentity* identity() const { return identity_.get(); }

private:
    struct PassKey {};

public:
    HostModel(PassKey, HostEnvironment environment, HostOptions options);

private:
    friend struct HostModelTestAccess;

    // --- construction (host_model.cpp)
    void start();
    void publishStatus(const std::string& text);
    // The topics' hand on the published state; holds the model weakly.
    StatePublisher statePublisher();
    // The topics' view of the session's controller; holds the model weakly.
    std::function<std::shared_ptr<Channel>()> controllerLink();
    std::function<bool()> hasControllerLink();
    template <class T>
    void publish(T HostState::*field, T value) {
        state_.*field = std::move(value);
        if (onChange_) onChange_(state_);
    }
    void wireCapture();
    void startTimers();
    void armHealthClock();
    void observeSystem();
    Date now() const;

    // --- listeners and admission (host_model_listeners.cpp)
    void startListening(const LocalIdentity& identity);
    void listenerStateChanged(ListenerState state, const std::optional<ConnectionError>& error);
    void acceptConnection(std::shared_ptr<Connection> connection, bool isVideo);
    static Task<void> authenticationTimeout(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel);

    // --- health clock and system events (host_model_health.cpp)
    void healthTick();
    void handleWillSleep();
    void handleSessionUnavailable();
    void handleScreenLocked();
    static Task<void> endSessionAfterLock(std::weak_ptr<HostModel> model, Uuid epoch);

    // --- session end and channel closes (host_model_session_end.cpp)
    // Closes the controller (when it still exists) and then media.
    static void closeChannelsWithReason(const std::shared_ptr<Channel>& controller, const std::string& reason,
                                        const std::shared_ptr<Channel>& media);
    void channelDidClose(const std::shared_ptr<Channel>& channel, const std::string& reason);
    // The topics in the one order in which a session's end calls them, at
    // each of its stages, and in which they hear a channel close.
    std::vector<SessionTopic*> topicsInOrder();
    void endTopics(SessionEndStage stage, const SessionEndOptions& options);

    // --- dispatcher (host_model_dispatch.cpp)
    // `link` is the control-port channel's, none on the video port.
    void deliverMessage(MessageKind kind, Bytes body, const std::shared_ptr<Channel>& channel, bool isVideo,
                        ControlChannelLink* link);
    // False when the message was refused (the channel fails).
    bool handleMessage(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel, bool isVideo);
    // The pings that the controller's queue answered count as control activity.
    void noteAnsweredPings();
    // Before the controller is told to go: its queue answers no ping from then on.
    void revokeControllerPings();
    void routeVideoPort(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                        const std::string& pin);
    void routeControlPort(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                          const std::string& pin);
    void attachShareOnlyFiles(const std::shared_ptr<Channel>& channel, const std::string& pin);
    void attachFiles(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin);
    void attachVideo(const std::string& token, const std::shared_ptr<Channel>& channel, const std::string& pin);
    bool isPaired(const std::string& pin) const;
    bool controllerHasPin(const std::string& pin) const;
    static bool same(const std::shared_ptr<Channel>& a, const std::shared_ptr<Channel>& b);

    // --- file panels (host_model_file_panels.cpp)
    static Task<void> runAddFolderPanel(std::weak_ptr<HostModel> model, std::shared_ptr<FilePickerWindow> window);
    static Task<void> runSendFilesPicker(std::weak_ptr<HostModel> model, std::shared_ptr<FilePickerWindow> window,
                                         Uuid controllerID);

    // --- the microphone and the services' callbacks (host_model_audio.cpp)
    void handleUtilityStatusChange(const UtilityStatus& status);
    void forwardAudioAdjustment(const UtilityStatus& status);
    // Pushes the status to a controller that follows it, once it is read.
    void pushCurrentStatus();

    // --- pairing's links and the removal of a phone (host_model_pairing.cpp)
    Pairing::Links pairingLinks();
    // Once the list without the phone is written: what the removal does to
    // the phone's session and channels; `targeted`: those open when it was
    // asked.
    void finishRemoval(const std::string& pin, const std::set<Uuid>& targeted, const PeerListWriter::Outcome& outcome);

    // --- handshake, recovery and handoff (host_model_handshake.cpp)
    void handleHello(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin);
    void handleResumeSession(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin);
    void beginRecovery();
    // The connection switch of a video attach; true when it took place.
    bool claimHandoff(const std::string& token, const std::shared_ptr<Channel>& channel, const std::string& pin);

    // --- pairing, handshake and handoff: their helpers (host_model_pairing.cpp,
    // host_model_handshake.cpp), and the tests' view of them
    friend struct HostModelPairingTestAccess;
    static constexpr double recoverySeconds = 15.0;
    static constexpr double connectionSwitchSeconds = 10.0;
    // The Mac's name for the phone: its display name cut to 128 characters,
    // or "Mac".
    std::string hostName() const;
    static Task<void> completeHello(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel, std::string pin,
                                    Hello hello, std::optional<Completion<void>> captureSettled);
    // The stored name follows the phone's (written first when it changes),
    // then `welcomeController`.
    void finishHello(const std::shared_ptr<Channel>& channel, const std::string& pin, const Hello& hello);
    static void helloRenamed(const std::weak_ptr<HostModel>& model, const std::weak_ptr<Channel>& channel,
                             const std::string& pin, const Hello& hello, const std::string& name,
                             const PeerListWriter::Outcome& outcome);
    void welcomeController(const std::shared_ptr<Channel>& channel, const std::string& pin, const Hello& hello,
                           const std::string& name);
    // The `welcome` of the current session, handing out `session` for attachVideo.
    Welcome makeWelcome(const std::string& session) const;
    static Task<void> recoveryTimeout(std::weak_ptr<HostModel> model, std::optional<Uuid> controllerID);
    static Task<void> connectionSwitchTimeout(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel);

    // --- Controls: the actions the host runs itself
    // (host_model_controls_actions.cpp); admission, ordering and answers are
    // the Controls topic's.
    static constexpr std::size_t maximumSourceIcons = 1'024;
    using UtilityRequestContext = Controls::Request;
    using UtilityOutcome = Controls::Outcome;
    static bool isUtilityRequestCurrent(const std::weak_ptr<HostModel>& model, const Uuid& epoch,
                                        const std::optional<std::string>& pin);
    static Task<UtilityOutcome> runUtilityAction(std::weak_ptr<HostModel> model, UtilityRequestContext context);
    static Task<UtilityOutcome> performUtility(std::weak_ptr<HostModel> model, const UtilityRequestContext& context);
    static Task<UtilityOutcome> performWithFileAccess(std::weak_ptr<HostModel> model,
                                                      const UtilityRequestContext& context);
    static Task<UtilityOutcome> writeClipboard(std::weak_ptr<HostModel> model, UtilityRequestContext context);
    static Task<UtilityOutcome> stopScreen(std::weak_ptr<HostModel> model, UtilityRequestContext context);
    static Task<UtilityOutcome> selectMedia(std::weak_ptr<HostModel> model, UtilityRequestContext context);
    static Task<UtilityOutcome> listAudioSources(std::weak_ptr<HostModel> model, UtilityRequestContext context);
    static Task<UtilityOutcome> changeInputDevice(std::weak_ptr<HostModel> model, UtilityRequestContext context);
    static Task<UtilityOutcome> lockAction(std::weak_ptr<HostModel> model, UtilityRequestContext context);
    UtilityResult sendShortcutAction(const UtilityRequest& request);
    UtilityResult startScreenAction(const UtilityRequest& request);
    UtilityResult fileAccessAction(const UtilityRequestContext& context);

    // Environment.
    Executor& main_;
    const Clocks& clocks_;
    HostEnvironment environment_;
    std::function<void(const HostState&)> onChange_;

    // Fields. Published ones live in `state_`; each topic that owns its
    // state and its work is an object (session/topics/).
    HostState state_;
    std::optional<Vault> vault_;
    // The paired phones' list, written on the keychain's queue.
    std::optional<PeerListWriter> peerWriter_;
    const std::uint16_t controlPort_;
    const std::uint16_t videoPort_;
    const bool allowsCapture_;
    std::shared_ptr<const LocalIdentity> identity_;
    std::shared_ptr<TrustPolicy> policy_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Listener> videoListener_;
    std::map<Uuid, std::shared_ptr<Channel>> channels_;
    // What each control-port channel's queue shares with this executor.
    std::map<Uuid, std::shared_ptr<ControlChannelLink>> controlLinks_;
    std::set<Uuid> approved_;
    std::optional<TimerId> clock_;

    // Long-lived services.
    std::shared_ptr<MediaRoute> mediaRoute_;
    std::unique_ptr<MicrophoneInstaller> microphoneInstaller_;  // may be none
    // The files offered to the phone and the library of folders available to
    // it; the Controls services work on the same.
    std::shared_ptr<HostFileOffers> fileOffers_;
    UtilityPorts utilities_;  // the Controls services, a port for each use
    std::function<void(const std::optional<UtilityStatus>&)> onRemoteAudioAdjustment_;
    std::function<std::shared_ptr<FilePickerWindow>()> onPresentFilePicker_;

    // The session as a whole.
    RemoteSessionState session_;
    // Topics that own their state and their work.
    std::unique_ptr<Pairing> pairing_;
    std::shared_ptr<PhoneMicrophone> phoneMicrophone_;
    std::shared_ptr<ComputerAudio> audio_;
    std::shared_ptr<Controls> controls_;
    std::shared_ptr<FileChannel> files_;
    std::unique_ptr<RemoteInput> remoteInput_;
    std::shared_ptr<ScreenSession> screen_;

    Logger log_{"Session"};
};

}  // namespace orvia
