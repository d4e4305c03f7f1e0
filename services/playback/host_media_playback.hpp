#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/serial_queue.hpp"
#include "base/uuid.hpp"
#include "core/json/json.hpp"
#include "services/audio/audio_capture_system.hpp"
#include "services/playback/media_playback.hpp"
#include "services/playback/player_scripts.hpp"

namespace orvia {

// The addresses of the two web services' icons.
struct SiteIconAddresses {
    std::string youTube;
    std::string spotify;
};

// "Now playing" of Controls: the chosen running application's media, asked
// through the player layer. Browsers are searched media by media; other
// applications with a player of their own are asked directly; the rest are
// reported as audio only. Every selection or clear starts a new revision,
// so that work started for an earlier one never writes into the current one.
// Main executor only; the running applications (which asks the display and
// reads the process table) are listed on `worker`, and every operation
// answers from the latest list.
class HostMediaPlayback final : public MediaPlayback {
public:
    static constexpr std::size_t maximumSources = 128;
    static constexpr std::size_t maximumIconBytes = 65'536;
    static constexpr std::size_t maximumPNGBytes = 24'576;
    static constexpr int iconSide = 64;
    static constexpr double toggleSettleSeconds = 0.25;

    struct Dependencies {
        // Called on `worker`, one call at a time.
        std::function<std::vector<RunningApplication>()> runningApplications;
        // None: a queue of the object's own.
        Executor* worker = nullptr;
        std::optional<std::string> ownBundleIdentifier;
        std::shared_ptr<PlayerScripts> scripts;
        std::shared_ptr<SiteIconFetcher> fetcher;
        std::shared_ptr<IconSquarer> squarer;
        SiteIconAddresses icons;
    };

    explicit HostMediaPlayback(Dependencies dependencies);

    // Whether the bundle identifier is one of the browsers that are searched.
    static bool isBrowser(const std::string& bundleIdentifier);
    // The web service of a media's host: "YouTube", "Spotify" or none.
    static std::optional<std::string> serviceOfHost(const std::string& host);
    // A scan item: its media identifier and its JSON object.
    static std::optional<std::pair<std::string, json::Value>> parseTabItem(const std::string& item);

    void clear() override;
    Task<void> selectSource(std::string bundleIdentifier) override;
    Task<void> refresh() override;
    Task<void> command(std::string name) override;
    Task<void> refreshSources() override;
    std::vector<MediaPlayerInfo> playerSources() override;
    std::optional<std::string> selectedName() override;
    std::optional<std::string> selected() const override { return selected_; }
    std::optional<PlaybackInfo> snapshot() const override { return snapshot_; }
    std::optional<Bytes> siteIcon() const override { return siteIcon_; }
    std::optional<std::string> notice() const override { return notice_; }

private:
    std::vector<RunningApplication> sources();
    std::optional<RunningApplication> selectedApplication();
    // Learns what the selected source plays, from the latest list.
    Task<void> learnPlaying();
    void showAudioOnly(const std::string& name);
    // Whether an item was readable (the snapshot then describes it).
    bool applyScan(const std::vector<std::string>& items, const std::string& name);
    Task<void> loadSiteIcon(std::optional<std::string> service);

    Dependencies dependencies_;
    std::unique_ptr<SerialQueue> ownWorker_;
    Executor* worker_;
    // The latest list of the running applications.
    std::vector<RunningApplication> running_;
    std::optional<std::string> selected_;
    std::optional<PlaybackInfo> snapshot_;
    std::optional<Bytes> siteIcon_;
    std::optional<std::string> notice_;
    std::map<std::string, Bytes> icons_;
    std::set<std::string> attemptedIcons_;
    std::optional<std::string> tabID_;
    Uuid revision_ = Uuid::random();
};

}  // namespace orvia
