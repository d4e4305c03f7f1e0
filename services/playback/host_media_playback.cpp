/*
 * Follows one selected application and turns the answers of its player or browser into a snapshot,
 * an icon and a notice. refreshSources fills running_, which the source list and the lookup of the
 * selected application read. selectSource and refresh both end in learnPlaying, which hands
 * browser answers to applyScan and loadSiteIcon and asks other players for their status. command
 * lists the applications again, sends the action through the scripts and then refreshes. Code that
 * waits copies revision_ first and compares it afterwards, because selected_ may have changed or
 * become empty during the wait.
 */
#include "services/playback/host_media_playback.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"

namespace orvia {

namespace {

constexpr const char* appClosed = "This app closed. Refresh the source list.";
constexpr const char* controlsUnavailable = "Playback controls are unavailable for this source.";
constexpr const char* actionUnavailable = "This action is unavailable for this source.";
// Shown when the scan answered but no item could be parsed; browserRefused is for a scan that
// threw.
constexpr const char* noReadableTab =
    "No readable media tab. For browser playback details, allow Orvia under Automation and enable Allow "
    "JavaScript from Apple Events in the browser\u2019s developer menu. Audio listening still works.";
constexpr const char* browserRefused =
    "Allow Orvia to control this browser under Privacy & Security \u2192 Automation. Audio listening works "
    "independently of tab metadata.";
constexpr const char* audioOnly = "Audio is available from this app; playback details and controls aren\u2019t exposed.";

// The command names that command() lets through to the scripts; for a browser it narrows them
// further to "playpause".
constexpr std::array<const char*, 3> commands{"playpause", "next track", "previous track"};

// The desktop ids of the browsers whose media are searched.
constexpr std::array<const char*, 12> browsers{
    "google-chrome", "com.google.Chrome", "chromium", "chromium-browser", "org.chromium.Chromium", "firefox",
    "firefox-esr", "org.mozilla.firefox", "brave-browser", "com.brave.Browser", "microsoft-edge", "vivaldi-stable"};

// The dot in the suffix keeps lookalike names out: "music.youtube.com" ends in ".youtube.com" and
// matches, "notyoutube.com" does not. The comparison is case-sensitive.
bool isDomainOrBelow(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    const std::string suffix = "." + domain;
    return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The initializers rely on the members' declaration order: dependencies_ is filled before
// ownWorker_ reads it, and ownWorker_ exists before worker_ takes its pointer. A worker that was
// passed in is not owned and must outlive this object.
HostMediaPlayback::HostMediaPlayback(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      ownWorker_(dependencies_.worker ? nullptr : std::make_unique<SerialQueue>("Orvia.mediaSources")),
      worker_(dependencies_.worker ? dependencies_.worker : ownWorker_.get()) {}

// The lambda carries its own copy of the listing function, so the worker touches no member of this
// object. running_ is assigned after the wait, replacing the whole list; a missing or throwing
// listing function makes it empty.
Task<void> HostMediaPlayback::refreshSources() {
    // (Named first: GCC 12 destroys a temporary lambda with captures twice.)
    auto list = [listing = dependencies_.runningApplications] {
        try {
            return listing ? listing() : std::vector<RunningApplication>();
        } catch (const std::exception&) {
            return std::vector<RunningApplication>();
        }
    };
    running_ = co_await runToEnd(*worker_, std::move(list));
}

bool HostMediaPlayback::isBrowser(const std::string& bundleIdentifier) {
    return std::find(browsers.begin(), browsers.end(), bundleIdentifier) != browsers.end();
}

std::optional<std::string> HostMediaPlayback::serviceOfHost(const std::string& host) {
    if (isDomainOrBelow(host, "youtube.com") || host == "youtu.be") return "YouTube";
    if (isDomainOrBelow(host, "spotify.com")) return "Spotify";
    return std::nullopt;
}

// Splits a scan item such as "7, tab, {"playing":true}" into the identifier "7" and the parsed
// object. An empty text, a missing part, broken JSON or JSON that is not an object gives none.
std::optional<std::pair<std::string, json::Value>> HostMediaPlayback::parseTabItem(const std::string& item) {
    // At most two parts at tab characters, empty parts dropped.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= item.size() && parts.size() < 2) {
        // A tab is searched for only until the first part is found, so later tabs stay inside the
        // JSON text. Leading tabs give empty parts, which are skipped.
        const auto tab = parts.empty() ? item.find('\t', start) : std::string::npos;
        const auto end = tab == std::string::npos ? item.size() : tab;
        if (end > start) parts.push_back(item.substr(start, end - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (parts.size() != 2) return std::nullopt;
    try {
        auto value = json::parse(parts[1]);
        if (!value.is_object()) return std::nullopt;
        return std::pair{parts[0], std::move(value)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Applications without a bundle identifier are left out because they could not be selected by one;
// callers rely on this when they dereference the identifier. The program itself is left out too,
// and neither kind counts towards maximumSources.
std::vector<RunningApplication> HostMediaPlayback::sources() {
    std::vector<RunningApplication> result;
    const auto& own = dependencies_.ownBundleIdentifier;
    for (const auto& app : running_) {
        if (!app.bundleIdentifier || (own && *app.bundleIdentifier == *own)) continue;
        result.push_back(app);
        if (result.size() == maximumSources) break;
    }
    return result;
}

std::vector<MediaPlayerInfo> HostMediaPlayback::playerSources() {
    std::vector<MediaPlayerInfo> players;
    for (const auto& app : sources()) players.push_back(MediaPlayerInfo{*app.bundleIdentifier, app.name.value_or("App")});
    return players;
}

// Searches running_ rather than the shortened sources(), so a selected application is still found
// if it has moved past the first 128. None means that nothing is selected or that the application
// is not in the latest list.
std::optional<RunningApplication> HostMediaPlayback::selectedApplication() {
    if (!selected_) return std::nullopt;
    for (const auto& app : running_) {
        if (app.bundleIdentifier == selected_) return app;
    }
    return std::nullopt;
}

std::optional<std::string> HostMediaPlayback::selectedName() {
    const auto app = selectedApplication();
    return app ? app->name : std::nullopt;
}

Task<void> HostMediaPlayback::selectSource(std::string bundleIdentifier) {
    co_await refreshSources();
    const auto listed = sources();
    // Checked before any selection state changes: a failed choice leaves the previous source and
    // its snapshot in place, with only the list renewed.
    if (std::none_of(listed.begin(), listed.end(), [&](const auto& app) { return app.bundleIdentifier == bundleIdentifier; })) {
        throw OrviaError::invalid(appClosed);
    }
    // The new revision makes work still waiting for the previous source drop its result, and the
    // resets keep that source's details from showing under the new one.
    revision_ = Uuid::random();
    selected_ = std::move(bundleIdentifier);
    snapshot_.reset();
    siteIcon_.reset();
    tabID_.reset();
    notice_.reset();
    co_await learnPlaying();  // from the list just made
}

// A new revision is needed here as well, or an answer still on its way could fill the snapshot
// again after the selection is gone.
void HostMediaPlayback::clear() {
    revision_ = Uuid::random();
    selected_.reset();
    snapshot_.reset();
    siteIcon_.reset();
    tabID_.reset();
    notice_.reset();
}

// Needs selected_ to be set, since it is dereferenced. The notice is left to the caller, which
// knows why details are missing.
void HostMediaPlayback::showAudioOnly(const std::string& name) {
    PlaybackInfo info(*selected_, name + " audio", "", false);
    info.canControl = false;
    info.canSkip = false;
    snapshot_ = std::move(info);
    siteIcon_.reset();
    tabID_.reset();
}

Task<void> HostMediaPlayback::refresh() {
    if (!selected_) co_return;
    const Uuid asked = revision_;
    co_await refreshSources();
    // A selection or clear meanwhile has its own refresh.
    if (asked != revision_ || !selected_) co_return;
    co_await learnPlaying();
}

// Works from running_ as it stands, so callers refresh the list first. The revision is checked
// after each script answer and before anything is written.
Task<void> HostMediaPlayback::learnPlaying() {
    const auto app = selectedApplication();
    if (!app || !app->name) {
        snapshot_.reset();
        siteIcon_.reset();
        co_return;
    }
    const std::string name = *app->name;
    const Uuid revision = revision_;
    auto& scripts = *dependencies_.scripts;
    if (isBrowser(*selected_)) {
        // Stays empty when the scan throws, which is a different case from a scan that answers
        // with nothing readable. Cancellation is passed on instead of being shown as a refusal.
        std::optional<std::vector<std::string>> items;
        try {
            items = co_await scripts.browserScan(*app);
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception&) {
        }
        if (revision != revision_) co_return;
        if (!items) {
            showAudioOnly(name);
            notice_ = browserRefused;
            co_return;
        }
        // The icon is loaded after the snapshot is in place, so title and state are available
        // while the fetch still runs. The service is passed by value and outlives a snapshot
        // replaced meanwhile.
        if (applyScan(*items, name)) co_await loadSiteIcon(snapshot_->service);
        co_return;
    }
    bool player = false;
    try {
        player = co_await scripts.hasPlayer(*app);
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception&) {
    }
    if (revision != revision_) co_return;
    // An exception from hasPlayer also leaves this false, so a failed question is shown as audio
    // only.
    if (!player) {
        showAudioOnly(name);
        notice_ = audioOnly;
        co_return;
    }
    std::optional<std::vector<std::string>> texts;
    try {
        texts = co_await scripts.playerStatus(*app);
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception&) {
    }
    if (revision != revision_) co_return;
    if (!texts) {
        showAudioOnly(name);
        notice_ = "Allow Orvia to control " + name +
                  " in System Settings \u2192 Privacy & Security \u2192 Automation for playback details and controls.";
        co_return;
    }
    // The three texts are title, artist and state. An answer of another length changes nothing,
    // and the previous snapshot stays.
    if (texts->size() != 3) co_return;
    PlaybackInfo info(*selected_, (*texts)[0], (*texts)[1], (*texts)[2] == "playing");
    info.canControl = true;
    info.canSkip = true;
    snapshot_ = std::move(info);
    notice_.reset();
    siteIcon_.reset();
}

// Fills the snapshot from one item of the scan; selected_ must be set. Unreadable items are
// skipped one by one, so a single bad item does not hide the others.
bool HostMediaPlayback::applyScan(const std::vector<std::string>& items, const std::string& name) {
    std::vector<std::pair<std::string, json::Value>> parsed;
    for (const auto& item : items) {
        if (auto entry = parseTabItem(item)) parsed.push_back(std::move(*entry));
    }
    if (parsed.empty()) {
        showAudioOnly(name);
        notice_ = noReadableTab;
        return false;
    }
    auto chosen = std::find_if(parsed.begin(), parsed.end(), [](const auto& entry) {
        const auto playing = entry.second.find("playing");
        return playing != entry.second.end() && playing->is_boolean() && playing->template get<bool>();
    });
    // The first playing item wins, otherwise the first readable one: with paused, playing, playing
    // the second is taken, with paused, paused the first. parsed is not empty here, so begin() can
    // be dereferenced.
    if (chosen == parsed.end()) chosen = parsed.begin();
    const auto& object = chosen->second;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) return std::nullopt;
        return found->template get<std::string>();
    };
    const auto flag = [&](const char* key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_boolean() && found->template get<bool>();
    };
    // Kept for command(), which toggles this same media in the browser.
    tabID_ = chosen->first;
    PlaybackInfo info(*selected_, text("title").value_or(name), text("artist").value_or(""), flag("playing"));
    info.canControl = flag("controls");
    // Browser media accept only "playpause" in command(), so skipping is not offered.
    info.canSkip = false;
    if (const auto host = text("host")) info.service = serviceOfHost(*host);
    snapshot_ = std::move(info);
    notice_.reset();
    return true;
}

// Shows the icon of a service from icons_, or fetches it on first use. A service without an entry
// there is tried once in the object's life, as attemptedIcons_ is not emptied.
Task<void> HostMediaPlayback::loadSiteIcon(std::optional<std::string> service) {
    if (!service) {
        siteIcon_.reset();
        co_return;
    }
    if (const auto known = icons_.find(*service); known != icons_.end()) {
        siteIcon_ = known->second;
        co_return;
    }
    siteIcon_.reset();
    if (attemptedIcons_.contains(*service) || !dependencies_.fetcher || !dependencies_.squarer) co_return;
    // Recorded before the wait, so another refresh during the fetch does not start a second one.
    attemptedIcons_.insert(*service);
    const Uuid revision = revision_;
    // serviceOfHost yields just two names, so whatever is not "YouTube" is Spotify here.
    const auto& address = *service == "YouTube" ? dependencies_.icons.youTube : dependencies_.icons.spotify;
    const auto data = co_await dependencies_.fetcher->fetch(address, maximumIconBytes);
    if (revision != revision_) co_return;
    if (!data) {
        siteIcon_.reset();
        co_return;
    }
    // The fetcher may return one byte more than the limit; 65,537 bytes therefore mean that the
    // icon was too large and perhaps cut off.
    if (data->size() > maximumIconBytes) co_return;
    auto png = dependencies_.squarer->squarePNG(*data, iconSide);
    if (!png || png->size() > maximumPNGBytes) co_return;
    icons_[*service] = *png;
    siteIcon_ = std::move(*png);
}

// Checks the request against the last snapshot, then lists the applications again, since the
// source may have closed since. Exceptions from the scripts pass to the caller.
Task<void> HostMediaPlayback::command(std::string name) {
    if (!selected_ || !snapshot_ || snapshot_->canControl != true ||
        std::find(commands.begin(), commands.end(), name) == commands.end()) {
        throw OrviaError::invalid(controlsUnavailable);
    }
    const Uuid revision = revision_;
    co_await refreshSources();
    // A changed source stops the command before it is sent, so it cannot reach an application
    // chosen in the meantime.
    if (revision != revision_) throw OrviaError::invalid(controlsUnavailable);
    const auto app = selectedApplication();
    if (!app) throw OrviaError::invalid(controlsUnavailable);
    if (isBrowser(*selected_)) {
        if (!tabID_ || name != "playpause") throw OrviaError::invalid(actionUnavailable);
        co_await dependencies_.scripts->browserToggle(*app, *tabID_);
        // The refresh scans the browser 0.25 s after the toggle, giving the page time to change
        // its state first.
        co_await sleepFor(toggleSettleSeconds, ClockKind::uptime);
        if (revision == revision_) co_await refresh();
        co_return;
    }
    co_await dependencies_.scripts->playerCommand(*app, name);
    // Once the command has been sent, a changed revision is no error; the refresh is merely left
    // out.
    if (revision == revision_) co_await refresh();
}

}  // namespace orvia
