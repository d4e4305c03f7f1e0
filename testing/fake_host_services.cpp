/*
 * Supplies fakes for the services a host is built from, such as files, utilities, audio,
 * microphone, capture and input. The factories create them on demand and give them one shared
 * journal, so a test can check the order of calls across services. Fields set by the test choose
 * errors and results. Where a call can be held, it parks on a completion whose resolver is stored,
 * and goes on once that is resolved.
 */
#include "testing/fake_host_services.hpp"

#include <algorithm>

#include "core/orvia_error.hpp"

namespace orvia::testing {

namespace {

// A device that is never available; stands for the virtual microphone.
class FakeSystemMicrophoneDevice final : public MicrophoneDevice {
public:
    bool isAvailable() override { return false; }
    void activate() override {}
    void write(const float*, std::size_t) override {}
    void deactivate(bool) override {}
};

}  // namespace

// Compares whole entries, so "microphone.stop" does not match "microphone.stop(restore)".
bool CallJournal::contains(const std::string& call) const {
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
}

Task<FileReceipt> FakeIncomingFiles::begin(FileOffer offer, Uuid) {
    journal_->record("incomingFiles.begin");
    // Checked before the hold, so a failure set while the offer is held does not affect it.
    if (failure) std::rethrow_exception(failure);
    if (holdOffers) {
        // The completion lives in the suspended coroutine, and its resolver in held_ is what lets
        // the call continue. The offer is not stored until then.
        Completion<void> released;
        held_.push_back(released.resolver());
        co_await released;
    }
    offer_ = offer;
    received_ = 0;
    co_return FileReceipt{offer.id, 0, std::nullopt, std::nullopt};
}

Task<FileReceipt> FakeIncomingFiles::append(FileChunk chunk, Uuid) {
    journal_->record("incomingFiles.append");
    if (failure) std::rethrow_exception(failure);
    // Receipts carry the running total: chunks of 100 and 50 bytes report 100 and then 150. The
    // data itself is not kept.
    received_ += static_cast<std::int64_t>(chunk.data.size());
    co_return FileReceipt{chunk.id, received_, std::nullopt, std::nullopt};
}

Task<SavedFile> FakeIncomingFiles::finish(FileFinish finish, Uuid) {
    journal_->record("incomingFiles.finish");
    if (failure) std::rethrow_exception(failure);
    // The name is copied before the offer is reset, because the reset destroys it. Without an
    // offer the name is "file". The path returned is just composed; no file is written here.
    const std::string name = offer_ ? offer_->name : "file";
    offer_.reset();
    co_return SavedFile{FileReceipt{finish.id, received_, name, std::nullopt}, directory_ / name};
}

Task<void> FakeFileRevealer::showItems(std::vector<std::filesystem::path> files) {
    journal_->record("revealer.showItems");
    // Noted before the hold, while completed goes up after it, so a test can tell a request from a
    // finished one.
    shown.push_back(std::move(files));
    if (hold) {
        Completion<void> released;
        held_.push_back(released.resolver());
        co_await released;
    }
    ++completed;
}

void FakeFileRevealer::release() {
    // The list is emptied before anything is resolved, so a call that is held meanwhile joins a
    // new list and not the one being walked. The hold flag is unchanged, so later calls still
    // wait.
    for (const auto& resolver : std::exchange(held_, {})) resolver.resolve();
}

// Notes the owner, but leaves the current offer and byte count as they are.
void FakeIncomingFiles::cancel(const Uuid& owner) {
    cancelled.push_back(owner);
    journal_->record("incomingFiles.cancel");
}

void FakeMediaPlayback::clear() { journal_->record("playback.clear"); }

Task<void> FakeMediaPlayback::selectSource(std::string bundleIdentifier) {
    journal_->record("playback.selectSource(" + bundleIdentifier + ")");
    if (selectError) throw OrviaError::invalid(*selectError);
    co_return;
}

Task<UtilityResult> FakeHostUtilities::perform(UtilityRequest request, std::function<bool()> isCurrent) {
    journal_->record("utilities.perform");
    performed.push_back(request);
    // A handler set by the test replaces the whole answer, including the isCurrent check, which it
    // receives to use as it likes.
    if (performHandler) co_return co_await performHandler(request, isCurrent);
    if (!isCurrent()) co_return UtilityResult(request.id, std::string("Session ended."));
    co_return UtilityResult(request.id, std::string("Unsupported utility action."));
}

// All ports lead to the same object, so the test sees every utility call in one place.
UtilityPorts FakeHostUtilities::ports(const std::shared_ptr<FakeHostUtilities>& utilities) {
    UtilityPorts ports;
    ports.controls = utilities;
    ports.microphone = utilities;
    ports.sourceIcons = utilities;
    ports.phoneAudioRoute = utilities;
    // Points at the media_ member but shares ownership of the whole utilities object, so holding
    // just the playback port keeps its owner alive.
    ports.playback = std::shared_ptr<MediaPlayback>(utilities, &utilities->media_);
    return ports;
}

void FakeHostUtilities::restorePhoneAudioRoute() { journal_->record("utilities.restorePhoneAudioRoute"); }
Task<void> FakeHostUtilities::startPhoneAudioRoute() {
    journal_->record("utilities.startPhoneAudioRoute");
    // An error ends the call before the started callback runs.
    if (phoneAudioRouteError) throw OrviaError::invalid(*phoneAudioRouteError);
    if (onPhoneAudioRouteStarted) onPhoneAudioRouteStarted();
    co_return;
}
void FakeHostUtilities::endPhoneAudioRoute() {
    journal_->record("utilities.endPhoneAudioRoute");
    if (onPhoneAudioRouteEnded) onPhoneAudioRouteEnded();
}
void FakeHostUtilities::startObserving() { journal_->record("utilities.startObserving"); }
void FakeHostUtilities::stopPhoneUtilities() { journal_->record("utilities.stopPhoneUtilities"); }

// Builds the ID from the location, so "/apps/a" gives "icon:/apps/a" and tests can predict it.
std::optional<std::string> FakeHostUtilities::sourceIconID(const std::string& applicationLocation) {
    return "icon:" + applicationLocation;
}

Task<std::vector<AudioSource>> FakeHostAudio::audioSources() {
    journal_->record("audio.audioSources");
    if (sourcesError) throw OrviaError::invalid(*sourcesError);
    std::vector<AudioSource> listed;
    for (const auto& app : sources) {
        const auto location = runningLocations.find(app.id);
        // An app without a running location is still listed, with nullopt in its place.
        listed.push_back(AudioSource{app, location == runningLocations.end() ? std::nullopt
                                                                            : std::optional(location->second)});
    }
    co_return listed;
}

std::optional<std::string> FakeHostAudio::sourceApplication(const std::string& sourceID) const {
    auto found = sourceApplications.find(sourceID);
    if (found == sourceApplications.end()) return std::nullopt;
    return found->second;
}

void FakeHostAudio::clearApps() { journal_->record("audio.clearApps"); }

Task<void> FakeHostAudio::startCapture(Uuid stream, std::optional<std::string> sourceID,
                                       std::shared_ptr<AudioPacketSink> packetSink,
                                       std::function<void(const AudioPacket&)> observer) {
    journal_->record("audio.startCapture");
    // The hold comes before the error check, so a test can decide the outcome while the start is
    // waiting. A failed start leaves the stream, source, sink and observer fields as they were.
    if (hold) {
        Completion<void> released;
        held_.push_back(released.resolver());
        co_await released;
    }
    if (startError) throw OrviaError::invalid(*startError);
    startedStream = stream;
    startedSource = std::move(sourceID);
    sink = std::move(packetSink);
    onPacket = std::move(observer);
}

void FakeHostAudio::release() {
    for (const auto& resolver : std::exchange(held_, {})) resolver.resolve();
}

// Just journals the call; the stream, sink and observer of the last start stay readable.
void FakeHostAudio::stopCapture() { journal_->record("audio.stopCapture"); }

void FakeHostMicrophone::start(const Uuid& stream) {
    journal_->record("microphone.start");
    if (startError) throw OrviaError::invalid(*startError);
    startedStream = stream;
}

void FakeHostMicrophone::stop(bool restore) {
    journal_->record(restore ? "microphone.stop(restore)" : "microphone.stop");
    startedStream.reset();
}

// Runs the work inline before returning, unless the queue is holding; then it is kept in order for
// release.
void FakeHostMicrophone::Queue::post(std::function<void()> work) {
    if (holding) {
        kept_.push_back(std::move(work));
        return;
    }
    running_ = true;
    work();
    running_ = false;
}

// Ignores the delay and the clock: the work runs at once or is kept like any other. The returned
// id is 0 each time, so it cannot tell timers apart.
TimerId FakeHostMicrophone::Queue::postAfter(double, ClockKind, std::function<void()> work) {
    post(std::move(work));
    return 0;
}

void FakeHostMicrophone::Queue::release() {
    // Must be cleared first, or post would put each piece of work straight back into the kept
    // list.
    holding = false;
    for (auto& work : std::exchange(kept_, {})) post(std::move(work));
}

void FakeHostMicrophone::receive(AudioPacket packet, std::function<void()> completion) {
    // The completion is stored with its packet and not run, so the test chooses when the packet
    // counts as consumed.
    packets.emplace_back(std::move(packet), std::move(completion));
}

Task<std::optional<CaptureEnd>> FakeCaptureEngine::start(CaptureRequest request) {
    journal_->record("capture.start");
    starts.push_back(Start{request.sourceID, request.selectionID, request.activateWindow});
    // Runs before the hold and the error check, so it can still set either for this start.
    if (onStart) onStart();
    if (holdStarts) {
        Completion<void> released;
        heldStarts.push_back(released.resolver());
        co_await released;
    }
    // Failure is returned as a value, not thrown; nullopt means that the capture started.
    if (startError) co_return CaptureEnd::failed(*startError);
    // Called on each successful start, not just on a repeated one.
    if (request.onRestart) request.onRestart();
    co_return std::nullopt;
}

Task<void> FakeCaptureEngine::stop() {
    // Counts requests, so a stop that is still held is included.
    ++stops;
    journal_->record("capture.stop");
    if (holdStops) {
        Completion<void> released;
        heldStops.push_back(released.resolver());
        co_await released;
    }
    co_return;
}

// The function passed in is ignored. The error and the sources are read after the hold, so changes
// made while a listing waits show up in its result.
Task<std::vector<CaptureSource>> FakeCaptureEngine::listCaptureSources(
    std::function<std::optional<std::string>(const std::string&)>) {
    ++listings;
    journal_->record("capture.listSources");
    if (holdListings) {
        Completion<void> released;
        heldListings.push_back(released.resolver());
        co_await released;
    }
    if (listError) throw OrviaError::invalid(*listError);
    co_return sources;
}

void FakeCaptureEngine::requestKeyframe() { journal_->record("capture.requestKeyframe"); }

std::optional<ScreenRect> FakeCaptureEngine::inputGeometry(const InputCommand&, bool continuingDrag) {
    // Notes the drag flag of each query; the answer is the same geometry whatever the command.
    geometryDrags.push_back(continuingDrag);
    return geometry;
}

void FakeInputService::handleInputCommand(const InputCommand& command) {
    // A command that fails is not added to the injected list and does not change holding.
    if (injectError) throw OrviaError::invalid(*injectError);
    injected.push_back(command);
    if (holdAfterDown && command.action == InputCommand::Action::down) holding = true;
    if (holdAfterDown && command.action == InputCommand::Action::up) holding = false;
}

void FakeInputService::releaseInput() {
    ++releases;
    // Cleared whether or not holdAfterDown is set.
    holding = false;
    journal_->record("input.releaseInput");
}

void FakeInputService::sendShortcut(std::uint16_t key, std::uint64_t modifiers) {
    journal_->record("input.sendShortcut(" + std::to_string(key) + "," + std::to_string(modifiers) + ")");
    if (shortcutError) throw OrviaError::invalid(*shortcutError);
}

void FakeInputService::setBounds(const ScreenRect& bounds) {
    currentBounds = bounds;
    // Journals just the default rectangle, so clearing the bounds shows up among the other calls
    // while ordinary updates do not.
    if (bounds == ScreenRect{}) journal_->record("input.setBounds(zero)");
}

FakeHostServices::FakeHostServices() : journal(std::make_shared<CallJournal>()) {}

// The factories capture this object, so it must outlive them. Most keep a plain pointer to the
// latest fake they made; the host owns that fake, and the pointer is valid only as long as the
// fake lives.
HostServiceFactories FakeHostServices::factories() {
    HostServiceFactories made;
    made.fileOffers = [this](bool) {
        auto created = std::make_shared<FakeHostFileOffers>();
        offers = created.get();
        return created;
    };
    made.utilities = [this](bool allowsSideEffects, std::shared_ptr<HostFileOffers>) {
        auto created = std::make_shared<FakeHostUtilities>(allowsSideEffects, journal);
        // Test settings are read when the host creates the service, so they must be set before
        // that.
        created->microphonePreference = microphonePreference;
        created->setupState = microphoneSetup;
        utilities = created.get();
        return FakeHostUtilities::ports(created);
    };
    made.systemMicrophoneDevice = [this] {
        systemDevice = std::make_shared<FakeSystemMicrophoneDevice>();
        return systemDevice;
    };
    made.microphone = [this](std::shared_ptr<MicrophoneDevice> device) -> std::unique_ptr<HostMicrophone> {
        // A real microphone supplied by the test takes over, and the microphone pointer is then
        // not updated.
        if (realMicrophone) return realMicrophone(std::move(device));
        auto created = std::make_unique<FakeHostMicrophone>(std::move(device), journal);
        created->available = microphoneAvailable;
        microphone = created.get();
        return created;
    };
    made.microphoneInstaller = [this]() -> std::unique_ptr<MicrophoneInstaller> {
        // Without a package the host gets a null installer, not one that reports no package.
        if (!microphonePackage) return nullptr;
        class Installer final : public MicrophoneInstaller {
        public:
            Installer(bool opens, std::shared_ptr<CallJournal> journal) : opens_(opens), journal_(std::move(journal)) {}
            bool hasPackage() override { return true; }
            bool open() override {
                journal_->record("installer.open");
                return opens_;
            }

        private:
            bool opens_;
            std::shared_ptr<CallJournal> journal_;
        };
        return std::make_unique<Installer>(microphoneInstallerOpens, journal);
    };
    made.audio = [this] {
        auto created = std::make_unique<FakeHostAudio>(journal);
        audio = created.get();
        return created;
    };
    made.incomingFiles = [this](const std::filesystem::path& directory) -> std::unique_ptr<IncomingFiles> {
        // As with the microphone, a real implementation bypasses the fake and leaves incomingFiles
        // unchanged.
        if (realIncomingFiles) return realIncomingFiles(directory);
        auto created = std::make_unique<FakeIncomingFiles>(directory, journal);
        incomingFiles = created.get();
        return created;
    };
    made.fileRevealer = [this] {
        auto created = std::make_unique<FakeFileRevealer>(journal);
        revealer = created.get();
        return created;
    };
    made.captureEngine = [this](CaptureSinks sinks) {
        capture = std::make_shared<FakeCaptureEngine>(std::move(sinks), journal);
        // One engine serves as both ports, so calls through either reach the same counters and
        // held lists.
        return CapturePorts{capture, capture};
    };
    made.cursorSource = [this] {
        auto created = std::make_unique<FakeCursorSource>();
        cursor = created.get();
        return created;
    };
    made.inputService = [this] {
        auto created = std::make_unique<FakeInputService>(journal);
        input = created.get();
        return created;
    };
    return made;
}

}  // namespace orvia::testing
