/*
 * Builds the media playback and the sound capture from the platform's adapters, and supplies both
 * with the applications that have windows on the display. Each of the two makes its own
 * application lister, wrapped in a closure that can be called from several threads. The lister
 * connects to the display when first asked and keeps that connection until a listing fails. Where
 * no player scripts can be made, a substitute that refuses takes their place, so playback is still
 * built.
 */
#include "app/host_audio_services.hpp"

#include <map>
#include <mutex>

#include "app/program.hpp"
#include "core/orvia_error.hpp"
#include "platform/curl/curl_site_icon_fetcher.hpp"
#include "platform/dbus/mpris_player_scripts.hpp"
#include "platform/pulse/pulse_audio_capture.hpp"
#include "platform/qt/qt_icon_squarer.hpp"
#include "platform/x11/x11_capture_system.hpp"
#include "services/audio/host_audio_service.hpp"
#include "services/playback/host_media_playback.hpp"

namespace orvia {

namespace {

// The applications that own a window on the display, each once. Listing them
// needs no grant: only the owners are used, never a picture.
class DisplayApplications {
public:
    // Only stores the display's name; the connection is left to the first listing, so a missing
    // display does not fail here.
    explicit DisplayApplications(std::optional<std::string> display) : display_(std::move(display)) {}

    std::vector<RunningApplication> list() {
        // Held for the whole listing, since the connection is made, used and dropped under it.
        // Simultaneous callers wait for one another.
        std::lock_guard guard(lock_);
        try {
            if (!system_) {
                system_ = std::make_shared<X11CaptureSystem>(std::make_shared<X11Desktop>(display_), [] { return true; });
            }
            // Keyed by process, so that several windows of one process become one entry. Windows
            // of processes 40, 12 and 40 give two applications, in the order 12, 40.
            std::map<std::int32_t, RunningApplication> byProcess;
            for (const auto& window : system_->shareableContent().windows) {
                const auto& owner = window.owningApplication;
                // Windows without a known owner, of an application that is not regular, or with no
                // positive process number are left out.
                if (!owner || !owner->isRegular || owner->processID <= 0) continue;
                auto& app = byProcess[owner->processID];
                app.processID = owner->processID;
                // An empty value does not erase what an earlier window of the same process gave:
                // "Player" followed by "" stays "Player".
                if (!owner->applicationName.empty()) app.name = owner->applicationName;
                if (!owner->bundleIdentifier.empty()) app.bundleIdentifier = owner->bundleIdentifier;
                app.bundleURL = owner->bundleURL;
            }
            std::vector<RunningApplication> apps;
            for (auto& [pid, app] : byProcess) apps.push_back(std::move(app));
            return apps;
        } catch (const std::exception&) {
            // Drops the connection after a failure, so the next call makes a new one instead of
            // reusing a broken one. This call's caller gets an empty list.
            system_.reset();
            return {};
        }
    }

private:
    std::mutex lock_;
    std::optional<std::string> display_;
    std::shared_ptr<X11CaptureSystem> system_;
};

// Where the two web services keep their icons.
const SiteIconAddresses siteIconAddresses{"https://www.youtube.com/favicon.ico",
                                          "https://open.spotify.com/favicon.ico"};

// A player layer that cannot reach any player: every app is audio only.
class NoPlayerScripts final : public PlayerScripts {
public:
    Task<bool> hasPlayer(RunningApplication) override { co_return false; }
    // The refusal is thrown inside the coroutine, so it reaches the caller through the task.
    Task<std::vector<std::string>> playerStatus(RunningApplication) override { co_return refuse(); }
    Task<std::vector<std::string>> browserScan(RunningApplication) override { co_return refuse(); }
    Task<std::vector<std::string>> playerCommand(RunningApplication, std::string) override { co_return refuse(); }
    Task<std::vector<std::string>> browserToggle(RunningApplication, std::string) override { co_return refuse(); }

private:
    // Never returns a value; the return type only lets the coroutines above use it in their
    // co_return.
    static std::vector<std::string> refuse() { throw OrviaError::invalid(notAllowedText); }
};

}  // namespace

std::function<std::vector<RunningApplication>()> displayApplications(std::optional<std::string> display) {
    // Held by shared pointer because std::function needs a copyable closure and a mutex cannot be
    // copied. Copies of the function share one connection and one lock.
    auto applications = std::make_shared<DisplayApplications>(std::move(display));
    return [applications] { return applications->list(); };
}

std::unique_ptr<MediaPlayback> makeMediaPlayback() {
    HostMediaPlayback::Dependencies dependencies;
    dependencies.runningApplications = displayApplications();
    dependencies.ownBundleIdentifier = programService;
    dependencies.scripts = MprisPlayerScripts::create();
    // Keeps the dependency from being null when the player layer could not be created.
    if (!dependencies.scripts) dependencies.scripts = std::make_shared<NoPlayerScripts>();
    dependencies.fetcher = std::make_shared<CurlSiteIconFetcher>();
    dependencies.squarer = std::make_shared<QtIconSquarer>();
    dependencies.icons = siteIconAddresses;
    return std::make_unique<HostMediaPlayback>(std::move(dependencies));
}

std::unique_ptr<HostAudio> makeHostAudio(std::shared_ptr<PulseConnection> audioServer,
                                         std::optional<std::string> display) {
    // The capture gets the same identifier for this program as the playback does above, along with
    // a lister of its own.
    auto capture = std::make_shared<PulseAudioCapture>(std::move(audioServer), displayApplications(std::move(display)),
                                                       programService);
    return std::make_unique<HostAudioService>(std::move(capture));
}

}  // namespace orvia
