#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"
#include "session/host_environment.hpp"

namespace orvia::testing {

// The calls that the fakes below receive, in order, as short texts such as
// "microphone.stop(restore)" — so that a test can check the order of a
// tear-down across services. Main executor only.
class CallJournal {
public:
    void record(std::string call) { calls_.push_back(std::move(call)); }
    const std::vector<std::string>& calls() const { return calls_; }
    void clear() { calls_.clear(); }
    // Whether `call` was recorded.
    bool contains(const std::string& call) const;

private:
    std::vector<std::string> calls_;
};

class FakeIncomingFiles final : public IncomingFiles {
public:
    FakeIncomingFiles(std::filesystem::path directory, std::shared_ptr<CallJournal> journal)
        : directory_(std::move(directory)), journal_(std::move(journal)) {}

    const std::filesystem::path& directory() const override { return directory_; }
    // Accept everything at once (a finish saves "<directory>/<offered name>"),
    // or fail with `failure` when it is set.
    Task<FileReceipt> begin(FileOffer offer, Uuid owner) override;
    Task<FileReceipt> append(FileChunk chunk, Uuid owner) override;
    Task<SavedFile> finish(FileFinish finish, Uuid owner) override;
    void cancel(const Uuid& owner) override;

    std::vector<Uuid> cancelled;
    std::exception_ptr failure;
    // While set, an offer is never answered: its operation stays in flight.
    bool holdOffers = false;

private:
    std::filesystem::path directory_;
    std::shared_ptr<CallJournal> journal_;
    std::vector<CompletionResolver<void>> held_;
    std::optional<FileOffer> offer_;
    std::int64_t received_ = 0;
};

// Records what it was asked to show; while `hold` is set, each request waits
// until the test releases it.
class FakeFileRevealer final : public FileRevealer {
public:
    explicit FakeFileRevealer(std::shared_ptr<CallJournal> journal) : journal_(std::move(journal)) {}
    Task<void> showItems(std::vector<std::filesystem::path> files) override;
    // Lets every held request end.
    void release();

    std::vector<std::vector<std::filesystem::path>> shown;
    // Requests that ended without being cancelled.
    int completed = 0;
    bool hold = false;

private:
    std::shared_ptr<CallJournal> journal_;
    std::vector<CompletionResolver<void>> held_;
};

// A file library that keeps only its allowed pins; every file action is
// refused.
class FakeHostFileLibrary final : public HostFileLibrary {
public:
    std::set<std::string> allowedPeers() const override { return peers; }
    bool homeEnabled() const override { return !peers.empty(); }
    std::vector<Folder> folders() const override { return {}; }
    std::optional<std::string> notice() const override { return std::nullopt; }
    void setOnChange(std::function<void()>) override {}
    void allowPeer(const std::string& pin) override { peers.insert(pin); }
    void revokePeer(const std::string& pin) override { peers.erase(pin); }
    void turnOff() override { peers.clear(); }
    void addFolders(const std::vector<std::filesystem::path>& urls) override {
        if (addError) throw OrviaError::invalid(*addError);
        added.push_back(urls);
    }
    void removeFolder(const Uuid&) override {}
    Task<void> setPinned(Uuid, bool) override {
        throw OrviaError::invalid(refusal);
        co_return;
    }
    Task<RemoteFilePage> list(std::optional<Uuid>, std::string, std::int64_t) override {
        throw OrviaError::invalid(refusal);
        co_return RemoteFilePage{};
    }
    Task<RemoteFilePage> finderSelection() override {
        throw OrviaError::invalid(refusal);
        co_return RemoteFilePage{};
    }
    Task<std::optional<Bytes>> preview(Uuid) override { co_return std::nullopt; }
    Task<std::pair<std::filesystem::path, std::filesystem::path>> resolveRecord(Uuid) override {
        throw OrviaError::invalid(refusal);
        co_return std::pair<std::filesystem::path, std::filesystem::path>{};
    }
    void resetIDs() override {}

    static constexpr const char* refusal = "This result expired. Search for the file again.";
    std::set<std::string> peers;
    std::vector<std::vector<std::filesystem::path>> added;  // each call of addFolders
    std::optional<std::string> addError;                    // addFolders throws OrviaError with it
};

// Offers that are only ids; downloads are refused.
class FakeHostFileOffers final : public HostFileOffers {
public:
    HostFileLibrary& library() override { return fileLibrary; }
    bool isOffered(const Uuid& id) const override { return offered.contains(id); }
    std::vector<FileOffer> offers() const override { return offerList; }
    void offer(const std::vector<std::filesystem::path>& urls) override {
        if (offerError) throw OrviaError::invalid(*offerError);
        reset();
        for (const auto& url : urls) {
            offerList.push_back(FileOffer{Uuid::random(), url.filename().string(), 0, std::nullopt});
            offered.insert(offerList.back().id);
        }
    }
    void reset() override {
        offered.clear();
        offerList.clear();
    }
    Task<UtilityResult> startDownload(Uuid, Uuid) override {
        throw OrviaError::invalid(FakeHostFileLibrary::refusal);
        co_return UtilityResult{};
    }
    Task<UtilityResult> readChunk(Uuid, std::int64_t, Uuid) override {
        throw OrviaError::invalid(FakeHostFileLibrary::refusal);
        co_return UtilityResult{};
    }
    void cancelDownload(const Uuid&) override {}

    std::set<Uuid> offered;
    std::vector<FileOffer> offerList;
    std::optional<std::string> offerError;  // offer throws OrviaError with it
    FakeHostFileLibrary fileLibrary;
};

class FakeMediaPlayback final : public MediaPlayback {
public:
    explicit FakeMediaPlayback(std::shared_ptr<CallJournal> journal) : journal_(std::move(journal)) {}
    void clear() override;
    Task<void> selectSource(std::string bundleIdentifier) override;
    Task<void> refresh() override { co_return; }
    Task<void> command(std::string) override { co_return; }
    Task<void> refreshSources() override { co_return; }
    std::vector<MediaPlayerInfo> playerSources() override { return {}; }
    std::optional<std::string> selectedName() override { return std::nullopt; }
    std::optional<std::string> selected() const override { return std::nullopt; }
    std::optional<PlaybackInfo> snapshot() const override { return std::nullopt; }
    std::optional<Bytes> siteIcon() const override { return std::nullopt; }
    std::optional<std::string> notice() const override { return std::nullopt; }

    std::optional<std::string> selectError;  // selectSource throws OrviaError with it

private:
    std::shared_ptr<CallJournal> journal_;
};

// The Controls services' ports, as one fake behind all of them.
class FakeHostUtilities final : public HostUtilities,
                                public PhoneMicrophonePreference,
                                public SourceIconRegistry,
                                public PhoneAudioRoute {
public:
    FakeHostUtilities(bool allowsSideEffects, std::shared_ptr<CallJournal> journal)
        : allowsSideEffects(allowsSideEffects), journal_(journal), media_(std::move(journal)) {}

    void setOnStatusChange(std::function<void(const UtilityStatus&)> callback) override {
        onStatusChange = std::move(callback);
    }
    void setOnPhoneRouteFailure(std::function<void(const std::string&)> callback) override {
        onPhoneRouteFailure = std::move(callback);
    }
    void setOnAudioAdjustment(std::function<void(const UtilityStatus&)> callback) override {
        onAudioAdjustment = std::move(callback);
    }
    Task<UtilityResult> perform(UtilityRequest request, std::function<bool()> isCurrent) override;
    Task<UtilityStatus> currentStatus() override { co_return status; }
    void restorePhoneAudioRoute() override;
    Task<void> startPhoneAudioRoute() override;
    void endPhoneAudioRoute() override;
    void startObserving() override;
    void stopPhoneUtilities() override;
    std::optional<std::string> sourceIconID(const std::string& applicationLocation) override;
    std::size_t sourceIconCount() const override { return icons.size(); }
    void addSourceIcon(const std::string& iconID, const std::string& location) override { icons[iconID] = location; }
    bool isPhoneMicrophoneEnabled() override { return phoneMicrophoneEnabled; }
    bool phoneMicrophonePreference() override { return microphonePreference; }
    void setPhoneMicrophonePreference(bool enabled) override {
        if (allowsSideEffects) microphonePreference = enabled;
    }
    MicrophoneSetupState microphoneSetupState() override { return setupState; }
    MediaPlayback& playback() { return media_; }

    // Each port of `utilities`, the player among them.
    static UtilityPorts ports(const std::shared_ptr<FakeHostUtilities>& utilities);

    const bool allowsSideEffects;
    UtilityStatus status;
    std::optional<std::string> phoneAudioRouteError;  // startPhoneAudioRoute throws OrviaError with it
    // Called when the phone route starts (without an error) and ends.
    std::function<void()> onPhoneAudioRouteStarted;
    std::function<void()> onPhoneAudioRouteEnded;
    bool phoneMicrophoneEnabled = false;
    bool microphonePreference = false;
    MicrophoneSetupState setupState = MicrophoneSetupState::notInstalled;
    std::map<std::string, std::string> icons;
    // What `perform` answers (absent: "Unsupported utility action."), and the
    // requests it was given.
    std::function<Task<UtilityResult>(const UtilityRequest&, const std::function<bool()>&)> performHandler;
    std::vector<UtilityRequest> performed;
    std::function<void(const UtilityStatus&)> onStatusChange;
    std::function<void(const std::string&)> onPhoneRouteFailure;
    std::function<void(const UtilityStatus&)> onAudioAdjustment;

private:
    std::shared_ptr<CallJournal> journal_;
    FakeMediaPlayback media_;
};

class FakeHostAudio final : public HostAudio {
public:
    explicit FakeHostAudio(std::shared_ptr<CallJournal> journal) : journal_(std::move(journal)) {}

    Task<std::vector<AudioSource>> audioSources() override;
    std::optional<std::string> sourceApplication(const std::string& sourceID) const override;
    void clearApps() override;
    Task<void> startCapture(Uuid stream, std::optional<std::string> sourceID,
                            std::shared_ptr<AudioPacketSink> sink,
                            std::function<void(const AudioPacket&)> onPacket) override;
    void stopCapture() override;

    // Lets every held start go on.
    void release();

    std::vector<UtilityApp> sources;                        // what audioSources lists
    std::optional<std::string> sourcesError;                // audioSources throws OrviaError with it
    std::map<std::string, std::string> sourceApplications;  // source id -> bundle identifier
    std::map<std::string, std::string> runningLocations;    // source id -> application location, as listed
    std::optional<std::string> startError;                  // startCapture throws OrviaError with it
    bool hold = false;  // while set, startCapture waits until the test releases it
    // The last start's stream, source and sink.
    std::optional<Uuid> startedStream;
    std::optional<std::string> startedSource;
    std::shared_ptr<AudioPacketSink> sink;
    std::function<void(const AudioPacket&)> onPacket;

private:
    std::shared_ptr<CallJournal> journal_;
    std::vector<CompletionResolver<void>> held_;
};

// A microphone whose queue is the caller's thread.
class FakeHostMicrophone final : public HostMicrophone {
public:
    FakeHostMicrophone(std::shared_ptr<MicrophoneDevice> device, std::shared_ptr<CallJournal> journal)
        : device(std::move(device)), journal_(std::move(journal)) {}

    void setOnFailure(std::function<void(const Uuid&, const std::string&)> callback) override {
        onFailure = std::move(callback);
    }
    bool isAvailable() override { return available; }
    void start(const Uuid& stream) override;
    void stop(bool restore) override;
    bool isStalled() override { return stalled; }
    void receive(AudioPacket packet, std::function<void()> completion) override;
    Executor& queue() override { return queueWork; }

    class Queue final : public Executor {
    public:
        void post(std::function<void()> work) override;
        TimerId postAfter(double, ClockKind, std::function<void()> work) override;
        void cancel(TimerId) override {}
        const Clocks& clocks() const override { return SystemClocks::shared(); }
        bool isCurrent() const override { return running_; }
        std::string label() const override { return "Orvia.microphone"; }
        // Runs what was kept, in order.
        void release();
        bool holding = false;
        std::size_t kept() const { return kept_.size(); }

    private:
        std::vector<std::function<void()>> kept_;
        bool running_ = false;
    };

    const std::shared_ptr<MicrophoneDevice> device;
    bool available = false;
    bool stalled = false;
    std::optional<std::string> startError;  // start fails with it
    std::optional<Uuid> startedStream;
    std::function<void(const Uuid&, const std::string&)> onFailure;
    // Packets received, with their completions (a test runs them: "written").
    std::vector<std::pair<AudioPacket, std::function<void()>>> packets;
    // The queue: runs work at once, or, while `holding`, keeps it until
    // `release`.
    Queue queueWork;

private:
    std::shared_ptr<CallJournal> journal_;
};

// The capture engine and its selection, as one fake; the sinks it was made
// with are its public members.
class FakeCaptureEngine final : public CaptureEngine, public CaptureSelectionGeometry {
public:
    FakeCaptureEngine(CaptureSinks sinks, std::shared_ptr<CallJournal> journal)
        : onMessage(std::move(sinks.onMessage)),
          reserveFrame(std::move(sinks.reserveFrame)),
          abandonFrame(std::move(sinks.abandonFrame)),
          targetBitrate(std::move(sinks.targetBitrate)),
          onEnd(std::move(sinks.onEnd)),
          journal_(std::move(journal)) {}

    Task<std::optional<CaptureEnd>> start(CaptureRequest request) override;
    Task<void> stop() override;
    // Answers `sources`, or fails with `listError`; with `holdListings` each
    // listing waits until the test resolves its entry of `heldListings`.
    Task<std::vector<CaptureSource>> listCaptureSources(
        std::function<std::optional<std::string>(const std::string&)> iconLookup) override;
    int targetFrameRate() const override { return 60; }
    bool usesLowLatencyRateControl() const override { return false; }
    void requestKeyframe() override;
    void scheduleSubmit() override { ++submitRequests; }
    std::uint32_t generation() const override { return currentGeneration; }
    std::optional<std::int32_t> selectedPID() const override { return selectedProcess; }
    void clearInputDragWindow() override { ++dragWindowClears; }
    std::optional<ScreenRect> selectedWindowBounds() override { return windowBounds; }
    std::optional<ScreenRect> inputGeometry(const InputCommand& command, bool continuingDrag) override;

    std::function<void(WireMessage)> onMessage;
    std::function<bool()> reserveFrame;
    std::function<void()> abandonFrame;
    std::function<std::int64_t()> targetBitrate;
    std::function<void(const CaptureEnd&)> onEnd;
    std::uint32_t currentGeneration = 0;
    std::optional<std::int32_t> selectedProcess;
    std::optional<ScreenRect> windowBounds;
    std::optional<ScreenRect> geometry = ScreenRect{0, 0, 1920, 1080};  // what inputGeometry answers
    std::vector<bool> geometryDrags;  // continuingDrag of each inputGeometry call
    int submitRequests = 0;
    int dragWindowClears = 0;
    int stops = 0;
    std::optional<std::string> startError;  // start fails with it
    // What each start was asked for; `onStart` runs as a start begins, and
    // with `holdStarts` each start waits until the test resolves its entry of
    // `heldStarts`.
    struct Start {
        std::optional<std::string> sourceID;
        std::optional<Uuid> selectionID;
        bool activate = false;
    };
    std::vector<Start> starts;
    std::function<void()> onStart;
    bool holdStarts = false;
    std::vector<CompletionResolver<void>> heldStarts;
    bool holdStops = false;  // the same for stops
    std::vector<CompletionResolver<void>> heldStops;
    std::vector<CaptureSource> sources;
    std::optional<std::string> listError;
    bool holdListings = false;
    std::vector<CompletionResolver<void>> heldListings;
    int listings = 0;

private:
    std::shared_ptr<CallJournal> journal_;
};

class FakeInputService final : public InputService {
public:
    explicit FakeInputService(std::shared_ptr<CallJournal> journal) : journal_(std::move(journal)) {}

    void handleInputCommand(const InputCommand& command) override;
    void releaseInput() override;
    void sendShortcut(std::uint16_t key, std::uint64_t modifiers) override;
    bool held() const override { return holding; }
    void setBounds(const ScreenRect& bounds) override;
    ScreenRect bounds() const override { return currentBounds; }
    std::optional<std::int32_t> frontmostProcessID() const override { return frontmost; }
    void setOnApplicationActivated(std::function<void()> callback) override {
        onApplicationActivated = std::move(callback);
    }

    std::vector<InputCommand> injected;
    std::optional<std::string> injectError;  // handleInputCommand throws OrviaError with it
    bool holding = false;
    bool holdAfterDown = true;  // a `down` command makes `holding` true, an `up` false
    ScreenRect currentBounds;
    std::optional<std::int32_t> frontmost;
    std::optional<std::string> shortcutError;  // sendShortcut throws OrviaError with it
    int releases = 0;
    std::function<void()> onApplicationActivated;

private:
    std::shared_ptr<CallJournal> journal_;
};

// The desktop's pointer as the test sets it; PNG is a fixed encoding of the
// picture's size, counted.
class FakeCursorSource final : public CursorSource {
public:
    std::optional<CursorLocation> location = CursorLocation{};
    std::optional<CursorPicture> picture;
    bool encodes = true;
    int encodings = 0;

    std::optional<CursorLocation> pointerLocation() override { return location; }
    std::optional<CursorPicture> currentPicture() override { return picture; }
    std::optional<Bytes> png(const CursorPicture& current) override {
        ++encodings;
        if (!encodes) return std::nullopt;
        return Bytes{0x89, 'P', 'N', 'G', static_cast<std::uint8_t>(current.width),
                     static_cast<std::uint8_t>(current.height)};
    }
};

// All the services of the host as fakes, sharing one journal. `factories()`
// hands them to the host model; the pointers below see the instances it made.
class FakeHostServices {
public:
    FakeHostServices();

    HostServiceFactories factories();

    std::shared_ptr<CallJournal> journal;
    FakeHostFileOffers* offers = nullptr;
    FakeHostUtilities* utilities = nullptr;
    FakeHostMicrophone* microphone = nullptr;
    FakeHostAudio* audio = nullptr;
    FakeIncomingFiles* incomingFiles = nullptr;
    FakeFileRevealer* revealer = nullptr;
    // When set, makes the received-file store in place of the fake (which
    // `incomingFiles` then does not point to).
    std::function<std::unique_ptr<IncomingFiles>(const std::filesystem::path& directory)> realIncomingFiles;
    // When set, makes the phone microphone in place of the fake (which
    // `microphone` then does not point to).
    std::function<std::unique_ptr<HostMicrophone>(std::shared_ptr<MicrophoneDevice> device)> realMicrophone;
    std::shared_ptr<FakeCaptureEngine> capture;
    FakeInputService* input = nullptr;
    FakeCursorSource* cursor = nullptr;
    // The device the host asked for as its virtual microphone.
    std::shared_ptr<MicrophoneDevice> systemDevice;
    // Set before the model is made: how the fakes start.
    bool microphoneAvailable = false;
    bool microphonePreference = false;
    MicrophoneSetupState microphoneSetup = MicrophoneSetupState::notInstalled;
    // The microphone's installer: none, or one with the package whose open
    // answers `microphoneInstallerOpens` ("installer.open" in the journal).
    bool microphonePackage = false;
    bool microphoneInstallerOpens = true;
};

}  // namespace orvia::testing
