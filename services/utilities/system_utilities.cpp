// The Controls actions that the host hands to its Controls services, and the
// app and icon tables they keep.
#include "services/utilities/system_utilities.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "base/localized_text.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/utility_actions.hpp"
#include "core/wire/message_kind.hpp"
#include "services/utilities/audio_device_access.hpp"
#include "services/utilities/default_device_wait.hpp"
#include "services/utilities/queued_phone_audio_route.hpp"
#include "services/utilities/settling_audio_hardware.hpp"
#include "services/utilities/utility_texts.hpp"

namespace orvia {

namespace texts = utility_texts;
using Action = UtilityRequest::Action;

namespace {

// The queue handed in, not owned; else one of the service's own.
std::shared_ptr<Executor> audioQueueFor(Executor* given, const Clocks& clocks) {
    // The aliasing constructor pairs an empty owner with the raw pointer, so copies of the result
    // can be passed around like any shared queue and none of them deletes it. The queue handed in
    // must therefore outlive each copy.
    if (given) return std::shared_ptr<Executor>(std::shared_ptr<Executor>(), given);
    return std::make_shared<SerialQueue>("Orvia.audioDevices", clocks);
}

// The 64×64 PNG of an application's icon within the size limit, or none.
std::optional<Bytes> applicationIconPNG(IconRenderer* icons, const std::vector<std::filesystem::path>& iconRoots,
                                        const std::string& location) {
    if (!icons) return std::nullopt;
    const std::filesystem::path path(location);
    // A desktop entry names its icon; any other program is looked up by its
    // file name, as icon themes name most programs' icons.
    std::optional<std::string> icon;
    // The test is on the exact extension, so "viewer.desktop" is read as an entry, while
    // "/usr/bin/vlc" takes the other branch and is looked up as "vlc".
    if (path.extension() == ".desktop") {
        // An entry that can't be read, or that names no icon, leaves `icon` unset and ends in no
        // icon. Its file name is not tried instead.
        if (auto entry = DesktopEntry::read(path)) icon = entry->icon;
    } else {
        // The stem drops the last extension only: "/usr/bin/python3.11" is looked up as "python3".
        icon = path.stem().string();
    }
    if (!icon) return std::nullopt;
    const auto file = findIconFile(iconRoots, *icon);
    if (!file) return std::nullopt;
    auto png = icons->renderPNG(*file, SystemUtilities::iconSide);
    // A drawing of exactly 24,576 bytes still passes. A larger one is dropped, not drawn again at
    // a smaller size.
    if (!png || png->size() > SystemUtilities::maximumIconBytes) return std::nullopt;
    return png;
}

}  // namespace

// Members are initialized in the order the class declares them, whatever the order here.
// `audioQueue_` and `audio_` must stay declared before `route_`, which is built from both, and
// `microphone_` before `route_`, because it copies `services.defaults`, which `route_` then moves
// away. `services.main` must not be null: its clocks are read at once.
SystemUtilities::SystemUtilities(UtilityServices services, bool allowsSideEffects)
    : main_(services.main),
      background_(services.background),
      audioQueue_(audioQueueFor(services.audioQueue, services.main->clocks())),
      audio_(std::make_shared<SettlingAudioHardware>(std::move(services.audio), services.main->clocks())),
      folders_(std::move(services.folders)),
      launcher_(std::move(services.launcher)),
      icons_(std::move(services.icons)),
      files_(std::move(services.files)),
      playback_(std::move(services.playback)),
      microphone_(std::make_shared<StoredMicrophonePreference>(services.defaults, std::move(services.microphoneSetup),
                                                               allowsSideEffects)),
      sourceIcons_(std::make_shared<SourceIcons>()),
      route_(std::make_shared<SystemPhoneAudioRoute>(audioQueue_.get(), audio_,
                                                     std::move(services.defaults), allowsSideEffects)),
      accessibilityTrusted_(std::move(services.accessibilityTrusted)),
      allowsSideEffects_(allowsSideEffects),
      lifetime_(std::make_shared<SystemUtilities*>(this)) {
    // Diagnostic runs never touch the user's clipboard.
    if (allowsSideEffects && services.pasteboard) {
        pasteboard_ = std::move(services.pasteboard);
    } else {
        // This also covers a service given no clipboard, so `pasteboard_` is never null and the
        // clipboard actions use it without a test.
        pasteboard_ = std::make_shared<PrivatePasteboard>();
    }
    // The port is given the shared queue and route, so both have to be built by now. It is what
    // `ports` and the session's end use, in place of `route_` itself.
    routePort_ = std::make_shared<QueuedPhoneAudioRoute>(*main_, audioQueue_, route_);
    watch_ = std::make_shared<AudioWatch>();
    if (!background_) {
        // `background_` is a plain pointer in both cases; `ownBackground_` holds a queue only when
        // none was handed in, and so decides who destroys it.
        ownBackground_ = std::make_unique<SerialQueue>("Orvia.applications", main_->clocks());
        background_ = ownBackground_.get();
    }
}

SystemUtilities::~SystemUtilities() {
    // Dropped before the observation is stopped, so that a weak reference to it has already
    // expired while the rest is taken down.
    lifetime_.reset();
    stopObserving();
}

// Each part is handed out as its own shared pointer, so a holder of the microphone preference,
// say, keeps that part alive without keeping the whole service.
UtilityPorts SystemUtilities::ports(std::shared_ptr<SystemUtilities> utilities) {
    UtilityPorts ports;
    ports.microphone = utilities->microphone_;
    ports.sourceIcons = utilities->sourceIcons_;
    ports.phoneAudioRoute = utilities->routePort_;
    ports.playback = utilities->playback_;
    // Moved last, since the lines above still read the parts through `utilities`.
    ports.controls = std::move(utilities);
    return ports;
}

void SystemUtilities::setOnStatusChange(std::function<void(const UtilityStatus&)> callback) {
    onStatusChange_ = std::move(callback);
}

void SystemUtilities::setOnAudioAdjustment(std::function<void(const UtilityStatus&)> callback) {
    // An empty callback turns these calls off: changeVolume tests for one before it calls.
    onAudioAdjustment_ = std::move(callback);
}

// Turns a request into an answer, whatever happens but cancellation: an exception from validation
// or from a worker becomes a result with the request's id and the error's text. That is why the
// workers simply throw for refusals. The request is taken by value because `run` holds references
// into it across its suspensions.
Task<UtilityResult> SystemUtilities::perform(UtilityRequest request, std::function<bool()> isCurrent) {
    try {
        // Must come first: the workers dereference the request's text, value and flag without a
        // test of their own.
        request.validate();
    } catch (const std::exception& error) {
        co_return UtilityResult(request.id, std::string(error.what()));
    }
    if (!isCurrent()) co_return UtilityResult(request.id, std::string(texts::sessionEnded));
    try {
        // Awaited inside the try block, since that is where an exception of the worker surfaces.
        // Handing the task on without awaiting it would let the error pass by the handlers below.
        co_return co_await run(request, isCurrent);
    } catch (const TaskCancelled&) {
        // Caught ahead of the general handler so that a cancelled task ends as cancelled and is
        // not answered as a failed action.
        throw;
    } catch (const std::exception& error) {
        co_return UtilityResult(request.id, std::string(error.what()));
    }
}

Task<UtilityResult> SystemUtilities::run(const UtilityRequest& request, const std::function<bool()>& isCurrent) {
    // File actions are picked by their row in the action table, not by a case below, so a file
    // action needs no entry in the switch.
    if (utilityActionRow(request.action).runner == UtilityActionRunner::files) {
        co_return co_await runFileAction(request, isCurrent);
    }
    switch (request.action) {
        case Action::status: {
            if (allowsSideEffects_) {
                try {
                    co_await playback_->refresh();
                } catch (const TaskCancelled&) {
                    throw;
                } catch (const std::exception&) {
                    // The status goes out without fresh playback details.
                }
                // The refresh suspends, and the session may end meanwhile. Each worker that takes
                // `isCurrent` repeats this test after its own waits.
                if (!isCurrent()) co_return UtilityResult(request.id, std::string(texts::sessionEnded));
            }
            co_return co_await answerWithStatus(request.id, isCurrent);
        }
        case Action::clipboardRead:
            co_return co_await clipboardRead(request);
        case Action::clipboardWrite:
            co_return co_await clipboardWrite(request);
        case Action::apps:
            co_return co_await listApps(request, isCurrent);
        case Action::appIcon:
            co_return co_await appIcon(request);
        case Action::launchApp:
            co_return co_await launchApp(request, isCurrent);
        case Action::volume:
        case Action::mute:
            co_return co_await changeVolume(request, isCurrent);
        case Action::outputDevice:
            co_return co_await changeOutput(request, isCurrent);
        case Action::inputDevice:
            co_return co_await changeInput(request, isCurrent);
        case Action::mediaCommand:
        case Action::mediaSelect:
            co_return co_await runMedia(request, isCurrent);
        case Action::fileAccess:
            // Granted by the session host, which knows the phone.
            co_return UtilityResult(request.id, std::string(texts::fileAccessNeedsSession));
        default:
            break;
    }
    co_return UtilityResult(request.id, std::string(texts::unsupportedAction));
}

// --- the clipboard

// The clipboard is another program's to answer (its owner sends the text):
// asked on the background executor, never waited for here.
Task<UtilityResult> SystemUtilities::clipboardRead(UtilityRequest request) {
    // The job captures the shared clipboard and not `this`, so it stays valid even if the service
    // is destroyed while it runs.
    auto read = [pasteboard = pasteboard_] {
        auto text = pasteboard->string(PasteboardType::plainText);
        // A URL is asked for only when there is no plain text at all. An empty plain text counts
        // as text and is returned.
        if (!text) text = pasteboard->string(PasteboardType::url);
        return text;
    };
    auto text = co_await runToEnd(*background_, std::move(read));
    if (!text) throw OrviaError::invalid(texts::noClipboardText);
    // The size is in bytes, not characters: "é" in UTF-8 counts as two.
    if (text->size() > UtilityRequest::maximumTextBytes) throw OrviaError::invalid(texts::clipboardTooLarge);
    UtilityResult result(request.id);
    result.text = std::move(*text);
    const auto encoded = json::encode(result);  // an encoding error is the answer
    // Text within the first limit can still be too large here, because JSON escaping lengthens it:
    // a line break becomes two bytes and some control characters six. Only the encoded result
    // shows whether the message fits.
    if (encoded.size() > bodyLimit(MessageKind::utilityResult)) throw OrviaError::invalid(texts::clipboardTooLarge);
    co_return result;
}

Task<UtilityResult> SystemUtilities::clipboardWrite(UtilityRequest request) {
    // The text is copied into the job, and clearing and writing stay in one job, so no other job
    // of a serial background queue comes between them.
    auto write = [pasteboard = pasteboard_, text = *request.text] {
        pasteboard->clear();
        return pasteboard->setString(text, PasteboardType::plainText);
    };
    if (!co_await runToEnd(*background_, std::move(write))) throw OrviaError::invalid(texts::clipboardNotUpdated);
    co_return UtilityResult(request.id);
}

// --- applications and icons

Task<UtilityResult> SystemUtilities::listApps(UtilityRequest request, std::function<bool()> isCurrent) {
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    auto scan = [roots = folders_.applications] { return scanApplications(roots); };
    auto found = co_await runOn(*background_, std::move(scan));
    // Tested before the table is touched: stopPhoneUtilities clears it at the session's end, and a
    // scan that came back late would otherwise fill it again.
    if (!isCurrent()) co_return UtilityResult(request.id, std::string(texts::sessionEnded));

    // The file manager's order: digit runs by their value ("App 2" before "App 10").
    const unicode::NameOrder order;
    // The sort is stable, so apps whose names rank equal keep the order in which the scan found
    // them.
    std::stable_sort(found.begin(), found.end(),
                     [&](const auto& a, const auto& b) { return order.before(a.name, b.name); });
    std::map<std::string, ListedApplication> listed;
    std::vector<UtilityApp> rows;
    for (auto& app : found) {
        const auto location = app.location.string();
        // An app keeps its id for as long as the session lasts.
        std::string id;
        // The table is keyed by id, so a known app is found by comparing locations one by one. An
        // app that moved to another path counts as new and gets a new id.
        for (const auto& [known, entry] : applications_) {
            if (entry.location == location) {
                id = known;
                break;
            }
        }
        if (id.empty()) id = Uuid::random().string();
        listed[id] = ListedApplication{location, app.bundleIdentifier};
        rows.emplace_back(id, app.name, app.bundleIdentifier, true, std::nullopt);
    }
    // Swapped only after the loop, which needs the old table for its ids. An app missing from this
    // scan drops out, and launchApp then answers its old id with the request to refresh.
    applications_ = std::move(listed);
    UtilityResult result(request.id);
    result.apps = std::move(rows);
    co_return result;
}

// The entry, the icon's file and its drawing are read from the disk: on the
// background executor.
Task<UtilityResult> SystemUtilities::appIcon(UtilityRequest request) {
    const auto& id = *request.text;
    UtilityResult result(request.id);
    // Custom icons win over the other two sources and are returned as stored, with no drawing and
    // no size test.
    if (auto custom = customIcons_.find(id); custom != customIcons_.end()) {
        result.iconPNG = custom->second;
        co_return result;
    }
    std::optional<std::string> location;
    if (auto app = applications_.find(id); app != applications_.end()) {
        location = app->second.location;
    } else {
        // An id that is not a listed app may still belong to a source in the icon registry; only
        // when both lack it does the action fail.
        location = sourceIcons_->location(id);
    }
    if (!location) throw OrviaError::invalid(texts::refreshApps);
    auto draw = [icons = icons_, roots = folders_.icons, location = *location] {
        return applicationIconPNG(icons.get(), roots, location);
    };
    // Having no icon is not an error: the result then goes out without one.
    result.iconPNG = co_await runToEnd(*background_, std::move(draw));
    co_return result;
}

// The entry is read from the disk and the program started on the background
// executor.
Task<UtilityResult> SystemUtilities::launchApp(UtilityRequest request, std::function<bool()> isCurrent) {
    const auto app = applications_.find(*request.text);
    // Only ids from the last listing can be started, not those of the icon registry. Disabled side
    // effects and a missing launcher give the same answer as an unknown id.
    if (!allowsSideEffects_ || app == applications_.end() || !launcher_) {
        throw OrviaError::invalid(texts::refreshApps);
    }
    // The location is copied before the wait, because a listing or the session's end may replace
    // the table meanwhile and leave `app` dangling.
    auto launch = [launcher = launcher_, location = app->second.location] {
        const auto entry = DesktopEntry::read(location);
        // The entry is read again at the launch, so one that was removed or hidden since the
        // listing is refused.
        if (!entry || !entry->isShownApplication()) throw OrviaError::invalid(texts::refreshApps);
        const auto arguments = execArguments(*entry->exec);
        if (!arguments) throw OrviaError::invalid(texts::refreshApps);
        std::optional<std::filesystem::path> directory;
        if (entry->path && !entry->path->empty()) directory = *entry->path;
        launcher->launch(*arguments, directory);
    };
    co_await runToEnd(*background_, std::move(launch));
    // The launch has already been asked for by now and is not undone, hence a text of its own in
    // place of the usual one for an ended session.
    if (!isCurrent()) co_return UtilityResult(request.id, std::string(texts::sessionEndedWhileOpening));
    co_return UtilityResult(request.id);
}

// --- volume, mute and devices

Task<UtilityResult> SystemUtilities::changeVolume(UtilityRequest request, std::function<bool()> isCurrent) {
    if (!allowsSideEffects_) throw OrviaError::invalid(texts::audioChangesDisabled);
    auto change = [audio = audio_, request, allowsSideEffects = allowsSideEffects_] {
        // The default output is looked up inside the job, so the change goes to the device that is
        // the default when the job runs, not when the request came in. The reading below belongs
        // to the same job, so no other job on the audio queue comes between the change and its
        // answer.
        const auto device = audio_devices::defaultDevice(*audio, AudioScope::output);
        if (request.action == Action::volume) {
            audio_devices::setVolume(*audio, device, static_cast<float>(*request.value));
        } else {
            audio_devices::setMute(*audio, device, *request.flag ? 1 : 0);
        }
        return readAudio(*audio, virtualMicrophoneUID, allowsSideEffects);
    };
    auto reading = co_await runToEnd(*audioQueue_, std::move(change));
    if (!isCurrent()) co_return UtilityResult(request.id, std::string(texts::sessionEnded));
    auto status = statusFrom(std::move(reading));
    // Called before the status is moved into the result, and skipped when the session has ended,
    // although the change itself stays.
    if (onAudioAdjustment_) onAudioAdjustment_(status);
    UtilityResult result(request.id);
    result.status = std::move(status);
    co_return result;
}

// A default device that the audio system accepted may apply a moment later:
// both actions wait for it before they read it back.
Task<UtilityResult> SystemUtilities::changeOutput(UtilityRequest request, std::function<bool()> isCurrent) {
    if (!allowsSideEffects_) throw OrviaError::invalid(texts::outputUnavailable);
    auto choose = [audio = audio_, uid = *request.text] {
        const auto device = audio_devices::deviceWithUID(*audio, AudioScope::output, uid);
        if (device == noAudioObject) throw OrviaError::invalid(texts::outputUnavailable);
        if (!audio->setDefaultDevice(AudioScope::output, device)) throw OrviaError::invalid(texts::outputNotSwitched);
        return device;
    };
    // The chosen device is carried out of the job so that the wait knows which default to expect.
    const auto device = co_await runToEnd(*audioQueue_, std::move(choose));
    // The status tells what the output is, taken or not.
    co_await awaitDefaultDevice(audio_, *main_, audioQueue_, AudioScope::output, device);
    if (!isCurrent()) co_return UtilityResult(request.id, std::string(texts::sessionEnded));
    co_return co_await answerWithStatus(request.id, isCurrent);
}

Task<UtilityResult> SystemUtilities::changeInput(UtilityRequest request, std::function<bool()> isCurrent) {
    if (!allowsSideEffects_) throw OrviaError::invalid(texts::inputSwitchingDisabled);
    auto choose = [audio = audio_, uid = *request.text] {
        const auto device = audio_devices::deviceWithUID(*audio, AudioScope::input, uid);
        if (device == noAudioObject) throw OrviaError::invalid(texts::inputUnavailable);
        if (audio_devices::isContinuityCapture(*audio, device)) throw OrviaError::invalid(texts::continuityRefused);
        // Whether the default input can be changed is asked before the change is tried; both
        // refusals give the same text.
        if (!audio->canSetDefaultDevice(AudioScope::input)) throw OrviaError::invalid(texts::inputNotSwitched);
        if (!audio->setDefaultDevice(AudioScope::input, device)) throw OrviaError::invalid(texts::inputNotSwitched);
        return device;
    };
    const auto device = co_await runToEnd(*audioQueue_, std::move(choose));
    const bool taken = co_await awaitDefaultDevice(audio_, *main_, audioQueue_, AudioScope::input, device);
    if (!isCurrent()) co_return UtilityResult(request.id, std::string(texts::sessionEnded));
    // Unlike the output action, this one fails if the chosen device did not become the default.
    // The session test comes first, so an ended session is reported as such even then.
    if (!taken) throw OrviaError::invalid(texts::inputChanged);
    co_return co_await answerWithStatus(request.id, isCurrent);
}

// --- media

Task<UtilityResult> SystemUtilities::runMedia(UtilityRequest request, std::function<bool()> isCurrent) {
    if (!allowsSideEffects_) throw OrviaError::invalid(texts::playbackDisabled);
    // `run` sends only two actions here, so the other branch is `mediaSelect`. The request's text
    // is a command in the first case and a source in the second.
    if (request.action == Action::mediaCommand) {
        co_await playback_->command(*request.text);
    } else {
        co_await playback_->selectSource(*request.text);
    }
    if (!isCurrent()) co_return UtilityResult(request.id, std::string(texts::sessionEnded));
    co_return co_await answerWithStatus(request.id, isCurrent);
}

// The answer of an action that tells the status: read after the action's
// work, on the audio queue, and tested again once it is back.
Task<UtilityResult> SystemUtilities::answerWithStatus(Uuid id, std::function<bool()> isCurrent) {
    auto status = co_await currentStatus();
    if (!isCurrent()) co_return UtilityResult(id, std::string(texts::sessionEnded));
    UtilityResult result(id);
    result.status = std::move(status);
    co_return result;
}

// --- the session's end

void SystemUtilities::stopPhoneUtilities() {
    // Ended through the port rather than on `route_`, because the silencing belongs to the audio
    // queue and this runs on the main executor.
    routePort_->endPhoneAudioRoute();
    playback_->clear();
    files_->reset();
    // The ids handed to the phone end here: a later session has to list the apps again before it
    // can start one.
    applications_.clear();
    sourceIcons_->clear();
    stopObserving();
}

// --- the phone microphone's state

PhoneMicrophoneSetup SystemUtilities::phoneMicrophoneSetup() {
    if (!allowsSideEffects_) return PhoneMicrophoneSetup::disabled;
    // The installation's state outranks the user's preference: with a restart needed, the answer
    // is `restartNeeded` whether the preference is on or off. Only a ready microphone lets the
    // preference decide between ready and disabled.
    switch (microphone_->microphoneSetupState()) {
        case MicrophoneSetupState::notInstalled:
            return PhoneMicrophoneSetup::needsSetup;
        case MicrophoneSetupState::restartNeeded:
            return PhoneMicrophoneSetup::restartNeeded;
        case MicrophoneSetupState::ready:
            break;
    }
    return microphone_->phoneMicrophonePreference() ? PhoneMicrophoneSetup::ready : PhoneMicrophoneSetup::disabled;
}

}  // namespace orvia
