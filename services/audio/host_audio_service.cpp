/*
 * Turns a source id from a listing into a running capture. A listing records each id with its
 * process ID and bundle identifier in a shared table; a start looks the id up there, checks on the
 * control queue that the same process still runs, and opens a stream for it and its helpers. Work
 * posted to the control queue holds shared pointers, not the service, so it can finish after the
 * service is gone. The epoch and the table's generation tell a call resuming from a wait that a
 * stop or a clear came in between.
 */
#include "services/audio/host_audio_service.hpp"

#include <algorithm>
#include <utility>

#include "base/completion.hpp"
#include "base/serial_queue.hpp"
#include "core/orvia_error.hpp"
#include "base/localized_text.hpp"

namespace orvia {

namespace {

// At least one character must follow the dot: with the prefix "com.a", "com.a.helper" passes,
// while "com.a", "com.a." and "com.ab" do not.
bool hasPrefixWithDot(const std::string& text, const std::string& prefix) {
    return text.size() > prefix.size() + 1 && text.compare(0, prefix.size(), prefix) == 0 &&
           text[prefix.size()] == '.';
}

}  // namespace

// Tries three links in turn: process ID, bundle identifier (equal, or a dotted helper of it), and
// location inside the application's bundle.
bool OutputProcess::matches(const RunningApplication& application) const {
    if (pids.contains(application.processID)) return true;
    if (application.bundleIdentifier && !bundle.empty()) {
        if (bundle == *application.bundleIdentifier) return true;
        if (hasPrefixWithDot(bundle, *application.bundleIdentifier)) return true;
    }
    if (url && application.bundleURL) {
        // The trailing slash keeps neighbours out: "/Apps/One.app/" does not begin
        // "/Apps/One.app2/x".
        const std::string inside = *application.bundleURL + "/";
        if (url->compare(0, inside.size(), inside) == 0) return true;
    }
    return false;
}

HostAudioService::HostAudioService(std::shared_ptr<AudioCaptureSystem> system, std::shared_ptr<Executor> queue,
                                   std::shared_ptr<Executor> control)
    : system_(std::move(system)), queue_(std::move(queue)), control_(std::move(control)) {
    if (!queue_) queue_ = std::make_shared<SerialQueue>("Orvia.audioCapture");
    if (!control_) control_ = std::make_shared<SerialQueue>("Orvia.audioControl");
}

HostAudioService::~HostAudioService() { stopCapture(); }

Task<std::vector<AudioSource>> HostAudioService::audioSources() { return listSources(system_, control_, table_); }

Task<std::vector<AudioSource>> HostAudioService::listSources(std::shared_ptr<AudioCaptureSystem> system,
                                                             std::shared_ptr<Executor> control,
                                                             std::weak_ptr<Table> table) {
    const auto generation = table.lock()->generation;
    // (Named first: GCC 12 destroys a temporary lambda with captures twice.)
    auto list = [system] { return listApplications(*system); };
    const auto listed = co_await runToEnd(*control, std::move(list));
    const auto current = table.lock();
    // The service may have gone during the wait; there is then no table to record in.
    if (!current) co_return std::vector<AudioSource>();

    std::map<std::string, SourceApp> apps;
    std::vector<AudioSource> sources;
    // An application keeps its id while both process ID and bundle identifier match the last
    // listing; one restarted under another process ID gets a fresh id. Building a new map lets
    // closed applications drop out.
    for (const auto& [app, active] : listed) {
        std::string id;
        for (const auto& [key, known] : current->apps) {
            if (known.processID == app.processID && known.bundleIdentifier == *app.bundleIdentifier) id = key;
        }
        if (id.empty()) id = Uuid::random().string();
        apps[id] = SourceApp{app.processID, *app.bundleIdentifier};
        sources.push_back(AudioSource{UtilityApp(id, app.name.value_or(*app.bundleIdentifier), app.bundleIdentifier,
                                                 app.bundleURL.has_value(), active),
                                      app.bundleURL});
    }
    // A clear while the listing ran (the session ended) keeps the table empty.
    if (generation == current->generation) current->apps = std::move(apps);
    co_return sources;
}

std::vector<HostAudioService::Listed> HostAudioService::listApplications(AudioCaptureSystem& system) {
    const auto own = system.ownBundleIdentifier();
    const auto all = system.runningApplications();
    std::vector<RunningApplication> running;
    for (const auto& app : all) {
        // Later steps rely on this: listSources and the sources it builds read the identifier
        // without checking for it.
        if (!app.bundleIdentifier || (own && *app.bundleIdentifier == *own)) continue;
        running.push_back(app);
    }
    // The file manager's order: digit runs by their value ("App 2" before "App 10").
    const unicode::NameOrder order;
    // Stable, so that applications whose names compare equal keep the system's order.
    std::stable_sort(running.begin(), running.end(), [&](const auto& a, const auto& b) {
        return order.before(a.name.value_or(""), b.name.value_or(""));
    });
    if (running.size() > maximumSources) running.resize(maximumSources);
    // Matched against the full list: a helper playing sound may itself be cut from `running`, yet
    // its bundle identifier is needed to mark its parent as active.
    const auto processes = outputProcesses(system, all);

    std::vector<Listed> listed;
    for (auto& app : running) {
        // Stays empty when the process list could not be read, so that unknown is not reported as
        // silent.
        std::optional<bool> active;
        if (processes) {
            active = std::any_of(processes->begin(), processes->end(),
                                 [&](const OutputProcess& process) { return process.matches(app); });
        }
        listed.push_back(Listed{std::move(app), active});
    }
    return listed;
}

std::optional<std::vector<OutputProcess>> HostAudioService::outputProcesses(
    AudioCaptureSystem& system, const std::vector<RunningApplication>& running) {
    auto processes = system.outputProcesses();
    if (!processes) return std::nullopt;
    for (auto& process : *processes) {
        const auto app = std::find_if(running.begin(), running.end(),
                                      [&](const auto& a) { return a.processID == process.processID; });
        if (app == running.end()) continue;
        process.bundle = app->bundleIdentifier.value_or("");
        process.url = app->bundleURL;
    }
    return processes;
}

bool HostAudioService::SourceApp::isRunningAs(const RunningApplication& running) const {
    return running.processID == processID && running.bundleIdentifier == bundleIdentifier;
}

std::optional<std::string> HostAudioService::sourceApplication(const std::string& sourceID) const {
    const auto found = table_->apps.find(sourceID);
    if (found == table_->apps.end()) return std::nullopt;
    return found->second.bundleIdentifier;
}

void HostAudioService::clearApps() {
    // Raised even when the table is already empty, since a listing still under way compares it
    // before recording its ids.
    ++table_->generation;
    table_->apps.clear();
}

AudioCaptureTarget HostAudioService::targetFor(AudioCaptureSystem& system, const SourceApp& app) {
    const auto all = system.runningApplications();
    // Process ID and identifier must both match, because the system can give a closed
    // application's process ID to another one.
    if (std::none_of(all.begin(), all.end(), [&](const auto& running) { return app.isRunningAs(running); })) {
        throw OrviaError::invalid(appClosedText);
    }
    // The application's own process and its helpers, which carry its
    // identifier followed by a dot.
    std::set<std::int32_t> pids{app.processID};
    // With "com.a" as process 10, "com.a.helper" as 11 and "com.ab" as 12, the target holds 10 and
    // 11.
    for (const auto& running : all) {
        const auto& bundle = running.bundleIdentifier;
        if (bundle && (*bundle == app.bundleIdentifier || hasPrefixWithDot(*bundle, app.bundleIdentifier))) {
            pids.insert(running.processID);
        }
    }
    return AudioCaptureTarget{std::move(pids)};
}

void HostAudioService::Capture::stop() {
    // Moving the stream out first leaves the member empty, so a second stop finds nothing to do.
    if (auto ended = std::move(stream)) ended->stop();
}

Task<void> HostAudioService::startCapture(Uuid stream, std::optional<std::string> sourceID,
                                          std::shared_ptr<AudioPacketSink> channel,
                                          std::function<void(const AudioPacket&)> onPacket) {
    stopCapture();
    // Read after the stop above, which changes it; read earlier, it would not match below and the
    // new sink would be ended at once.
    const auto epoch = epoch_;
    std::optional<SourceApp> app;
    if (sourceID) {
        const auto found = table_->apps.find(*sourceID);
        if (found == table_->apps.end()) throw OrviaError::invalid(appClosedText);
        app = found->second;
    }
    auto sink = std::make_shared<AudioSink>(stream, std::move(channel), std::move(onPacket), queue_);
    // The callbacks hold the sink weakly: the stream does not keep it alive, and a buffer that
    // comes after it is gone is dropped.
    std::weak_ptr<AudioSink> weak = sink;
    AudioCaptureOutput output{queue_.get(),
                              [weak](AudioBuffer buffer) {
                                  if (auto current = weak.lock()) current->receive(buffer);
                              },
                              [weak](const std::string&) {
                                  if (auto current = weak.lock()) current->streamStopped();
                              }};
    // The capture queue is held while the capture may post to it.
    auto start = [system = system_, capture = capture_, queue = queue_, app = std::move(app),
                  output = std::move(output)]() mutable {
        // Worked out first: when the application has closed, targetFor throws before a stream is
        // asked for.
        const AudioCaptureTarget target = app ? targetFor(*system, *app) : AudioCaptureTarget{};
        capture->stop();
        capture->stream = system->startCapture(target, std::move(output));
    };
    co_await runToEnd(*control_, std::move(start));
    if (epoch == epoch_) {
        sink_ = std::move(sink);
    } else {
        // Stopped meanwhile: the stop, queued behind this start, ends the capture.
        queue_->post([sink = std::move(sink)] { sink->end(); });
    }
}

void HostAudioService::stopCapture() {
    // Changed even without a sink: a start still waiting has not stored its sink yet and learns of
    // the stop only from this.
    epoch_ = Uuid::random();
    if (sink_) {
        queue_->post([sink = std::move(sink_)] { sink->end(); });
        sink_.reset();
    }
    // The capture queue is held until the capture no longer posts to it.
    control_->post([capture = capture_, queue = queue_] { capture->stop(); });
}

}  // namespace orvia
