/*
 * Runs HostMediaPlayback against scripted players, browser tabs, icon downloads and an image
 * converter, so that a test decides each answer it gets. A test sets the fakes, spawns one call on
 * the main executor, lets that and the worker run until both are idle, and then reads the
 * snapshot, the notice, the icon and the commands that reached the scripts. The list of running
 * apps is shared state that a test may change between two refreshes, as when an app quits. Nothing
 * moves by itself: a spawned call gets further only while the executors are drained or their time
 * is advanced.
 */
#include "services/playback/host_media_playback.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "base/completion.hpp"
#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"

namespace orvia::testing {
namespace {

// Answers as the test sets; a held scan waits until the test releases it.
class FakePlayerScripts final : public PlayerScripts {
public:
    bool player = true;
    // Title, artist and state, in that order. Without a value the call throws, which stands for a
    // player that may not be controlled.
    std::optional<std::vector<std::string>> status = std::vector<std::string>{"Song", "Singer", "playing"};
    // Empty at first, so a test that selects a browser must set it or the scan is refused.
    std::optional<std::vector<std::string>> scan;
    std::vector<std::string> commands;
    bool holdScan = false;
    std::optional<CompletionResolver<void>> heldScan;

    Task<bool> hasPlayer(RunningApplication) override { co_return player; }
    Task<std::vector<std::string>> playerStatus(RunningApplication) override {
        // The throw happens inside the coroutine, so the caller meets it when it awaits the task.
        if (!status) throw OrviaError::invalid(notAllowedText);
        co_return *status;
    }
    Task<std::vector<std::string>> browserScan(RunningApplication) override {
        if (holdScan) {
            Completion<void> released;
            // Handed out before the wait begins: once the executors are idle the test finds the
            // resolver here and can end the scan when it likes.
            heldScan = released.resolver();
            co_await released;
        }
        // Looked at after the wait, so a held scan answers with what is set at its release and not
        // at its start.
        if (!scan) throw OrviaError::invalid(notAllowedText);
        co_return *scan;
    }
    Task<std::vector<std::string>> playerCommand(RunningApplication, std::string command) override {
        commands.push_back(command);
        co_return std::vector<std::string>{""};
    }
    Task<std::vector<std::string>> browserToggle(RunningApplication, std::string media) override {
        // Shares the list with the player commands; the prefix tells them apart, as in "toggle
        // tab3".
        commands.push_back("toggle " + media);
        co_return std::vector<std::string>{"sent"};
    }
};

class FakeFetcher final : public SiteIconFetcher {
public:
    std::map<std::string, Bytes> answers;
    std::vector<std::string> fetched;
    Task<std::optional<Bytes>> fetch(std::string address, std::size_t) override {
        // Noted before the lookup, so that a fetch without an answer counts as well.
        fetched.push_back(address);
        const auto found = answers.find(address);
        if (found == answers.end()) co_return std::nullopt;
        co_return found->second;
    }
};

// "Squares" an image by tagging it; "bad" is not an image.
class FakeSquarer final : public IconSquarer {
public:
    std::optional<Bytes> squarePNG(const Bytes& data, int side) override {
        if (toString(data) == "bad") return std::nullopt;
        // The tag holds the side and the bytes: "icon" squared to 64 gives "png64:icon", which
        // shows that both arrived unchanged.
        return toBytes("png" + std::to_string(side) + ":" + toString(data));
    }
};

// One line of a browser scan: the name by which the media is toggled later, a tab, then what the
// page reports as JSON.
std::string item(const std::string& media, const std::string& json) { return media + "\t" + json; }

class MediaPlaybackTest : public ::testing::Test {
protected:
    MediaPlaybackTest() {
        // The fourth app has no name and the last one carries the identifier given below as the
        // host's own, so a listing has four entries, one of them with a substitute name.
        apps = {{10, "Music Box", "org.musicbox", std::nullopt},
                {20, "Chromium", "chromium", std::nullopt},
                {30, "Editor", "org.editor", std::nullopt},
                {40, std::nullopt, "org.nameless", std::nullopt},
                {50, "Orvia", "dev.lantrevo.orvia.mac", std::nullopt}};
        HostMediaPlayback::Dependencies dependencies;
        // Listed on the worker: the desktop is never asked on the main executor.
        dependencies.runningApplications = [this] {
            // Only counted here, on whichever executor asks; the destructor turns a count above
            // zero into a failure of the test that caused it.
            listedOnMain += main.isCurrent() ? 1 : 0;
            return apps;
        };
        dependencies.worker = &worker;
        dependencies.ownBundleIdentifier = "dev.lantrevo.orvia.mac";
        dependencies.scripts = scripts;
        dependencies.fetcher = fetcher;
        dependencies.squarer = std::make_shared<FakeSquarer>();
        dependencies.icons = {"http://127.0.0.1/yt.ico", "http://127.0.0.1/sp.ico"};
        playback = std::make_unique<HostMediaPlayback>(std::move(dependencies));
    }

    ~MediaPlaybackTest() override { EXPECT_EQ(listedOnMain, 0); }

    // Runs the main executor and the worker until neither has work.
    void drain() {
        // Work on one executor may post to the other, so a single pass is not enough. The loop
        // ends with a pass in which neither ran anything.
        while (main.runUntilIdle() + worker.runUntilIdle() > 0) {
        }
    }
    // The list that the answers below come from.
    void refreshSources() {
        auto task = spawn(main, [&] { return playback->refreshSources(); });
        drain();
        ASSERT_TRUE(task.done());
    }

    template <class T>
    void run(Task<T> task) {
        // The first drain takes the call as far as it gets without time passing, the second
        // finishes what the advanced second has made due.
        drain();
        advanceAll({&main, &worker}, 1);
        drain();
        ASSERT_TRUE(task.done());
        // Rethrows what the call threw, so an unexpected error fails the test instead of passing
        // unseen.
        task.takeResult();
    }
    void select(const std::string& bundle) {
        run(spawn(main, [&] { return playback->selectSource(bundle); }));
    }
    // Gives the text of the error that the command ended with, or an empty string if it went
    // through.
    std::string commandError(const std::string& name) {
        auto task = spawn(main, [&] { return playback->command(name); });
        drain();
        advanceAll({&main, &worker}, 1);
        drain();
        try {
            task.takeResult();
        } catch (const OrviaError& error) {
            return error.what();
        }
        return "";
    }

    VirtualClocks clocks;
    ManualExecutor main{clocks};
    ManualExecutor worker{clocks, "worker"};
    int listedOnMain = 0;
    std::vector<RunningApplication> apps;
    std::shared_ptr<FakePlayerScripts> scripts = std::make_shared<FakePlayerScripts>();
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    std::unique_ptr<HostMediaPlayback> playback;
};

TEST_F(MediaPlaybackTest, ListsRunningAppsButItselfAndNamesThem) {
    EXPECT_TRUE(playback->playerSources().empty());  // nothing listed yet
    refreshSources();
    const auto players = playback->playerSources();
    // Five apps run, and the host's own is left out.
    ASSERT_EQ(players.size(), 4u);
    EXPECT_EQ(players[0], (MediaPlayerInfo{"org.musicbox", "Music Box"}));
    EXPECT_EQ(players[3], (MediaPlayerInfo{"org.nameless", "App"}));
    // Not through run(), which would take the result outside the expectation; here the error is
    // what is wanted.
    auto task = spawn(main, [&] { return playback->selectSource("org.gone"); });
    drain();
    EXPECT_THROW(task.takeResult(), OrviaError);
}

TEST_F(MediaPlaybackTest, APlayerReportsItsTrackAndTakesCommands) {
    select("org.musicbox");
    ASSERT_TRUE(playback->snapshot());
    EXPECT_EQ(playback->snapshot()->title, "Song");
    EXPECT_EQ(playback->snapshot()->artist, "Singer");
    EXPECT_TRUE(playback->snapshot()->playing);
    EXPECT_EQ(playback->snapshot()->canSkip, true);
    EXPECT_EQ(playback->selectedName(), "Music Box");
    for (const auto* name : {"playpause", "next track", "previous track"}) EXPECT_EQ(commandError(name), "");
    EXPECT_EQ(scripts->commands, (std::vector<std::string>{"playpause", "next track", "previous track"}));
    EXPECT_EQ(commandError("stop"), "Playback controls are unavailable for this source.");

    // The player stops answering: audio only, with the notice naming it.
    scripts->status.reset();
    // The refresh asks the player again; its refusal replaces the earlier track instead of leaving
    // "Song" on show.
    run(spawn(main, [&] { return playback->refresh(); }));
    EXPECT_EQ(playback->snapshot()->title, "Music Box audio");
    EXPECT_EQ(playback->snapshot()->canControl, false);
    EXPECT_EQ(playback->notice(),
              "Allow Orvia to control Music Box in System Settings \u2192 Privacy & Security \u2192 Automation for "
              "playback details and controls.");
    EXPECT_EQ(commandError("playpause"), "Playback controls are unavailable for this source.");

    // The app quits.
    apps.erase(apps.begin());
    // The selected app was the first in the list. The refresh lists anew, misses it and drops the
    // selection together with the snapshot.
    run(spawn(main, [&] { return playback->refresh(); }));
    EXPECT_FALSE(playback->snapshot());
    EXPECT_EQ(playback->selectedName(), std::nullopt);
}

TEST_F(MediaPlaybackTest, AnAppWithoutAPlayerIsAudioOnly) {
    scripts->player = false;
    // The fake would still answer a status with "Song"; the title below shows that it isn't used
    // once the app is known to have no player.
    select("org.editor");
    EXPECT_EQ(playback->snapshot()->title, "Editor audio");
    EXPECT_EQ(playback->notice(), "Audio is available from this app; playback details and controls aren\u2019t exposed.");
}

TEST_F(MediaPlaybackTest, ABrowserReportsThePlayingMediaWithItsServiceIcon) {
    // Of four lines one is paused, one has no tab, one holds an array instead of an object. The
    // playing one wins though it comes last, and the broken ones do not spoil the scan.
    scripts->scan = std::vector<std::string>{
        item("tab1", R"({"title":"Muted video","artist":"","playing":false,"controls":true,"host":"www.youtube.com"})"),
        "garbage", item("tab2", "[1]"),
        item("tab3", R"({"title":"Talk","artist":"Host","playing":true,"controls":true,"host":"m.youtube.com"})")};
    fetcher->answers["http://127.0.0.1/yt.ico"] = toBytes("icon");
    select("chromium");
    ASSERT_TRUE(playback->snapshot());
    EXPECT_EQ(playback->snapshot()->title, "Talk");
    EXPECT_EQ(playback->snapshot()->service, "YouTube");
    EXPECT_EQ(playback->snapshot()->canSkip, false);
    EXPECT_EQ(playback->siteIcon(), toBytes("png64:icon"));
    // Refused because canSkip is false, while playpause passes since the page reported controls.
    EXPECT_EQ(commandError("next track"), "This action is unavailable for this source.");
    EXPECT_EQ(commandError("playpause"), "");
    EXPECT_EQ(scripts->commands.back(), "toggle tab3");
    // The icon is kept: no second fetch.
    EXPECT_EQ(fetcher->fetched.size(), 1u);
}

TEST_F(MediaPlaybackTest, ServicesByHost) {
    // A host belongs to a service by its whole name or as a subdomain: "notyoutube.com" ends in
    // the same letters but not after a dot.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"youtube.com", "YouTube"}, {"music.youtube.com", "YouTube"}, {"youtu.be", "YouTube"},
        {"open.spotify.com", "Spotify"}, {"spotify.com", "Spotify"}, {"notyoutube.com", std::nullopt},
        {"example.org", std::nullopt}, {"", std::nullopt}};
    for (const auto& [host, service] : cases) EXPECT_EQ(HostMediaPlayback::serviceOfHost(host), service) << host;
}

TEST_F(MediaPlaybackTest, AFailedIconIsNeverAskedForAgain) {
    scripts->scan = std::vector<std::string>{item("t", R"({"title":"Song","playing":true,"host":"open.spotify.com"})")};
    // The download works but the squarer refuses "bad", so it is the conversion that fails here.
    fetcher->answers["http://127.0.0.1/sp.ico"] = toBytes("bad");
    select("chromium");
    EXPECT_FALSE(playback->siteIcon());
    run(spawn(main, [&] { return playback->refresh(); }));
    EXPECT_EQ(fetcher->fetched.size(), 1u);
    // The scan line names neither artist nor controls; they are read as empty text and as false.
    EXPECT_EQ(playback->snapshot()->artist, "");
    EXPECT_EQ(playback->snapshot()->canControl, false);

    // An icon over the size limit is refused too.
    fetcher->answers["http://127.0.0.1/yt.ico"] = Bytes(HostMediaPlayback::maximumIconBytes + 1, 'x');
    // Another service, so the failed Spotify icon does not stand in the way of a fetch.
    scripts->scan = std::vector<std::string>{item("t", R"({"playing":true,"host":"youtube.com"})")};
    run(spawn(main, [&] { return playback->refresh(); }));
    // Without a title in the page's JSON the browser's name is used, with no " audio" behind it as
    // media was found.
    EXPECT_EQ(playback->snapshot()->title, "Chromium");
    EXPECT_FALSE(playback->siteIcon());
}

TEST_F(MediaPlaybackTest, BrowserScanWithoutMediaOrRefusedGivesNotices) {
    // One empty line means that the scan ran and found nothing, unlike a scan without a value,
    // which throws.
    scripts->scan = std::vector<std::string>{""};
    select("chromium");
    EXPECT_EQ(playback->snapshot()->title, "Chromium audio");
    EXPECT_NE(playback->notice()->find("No readable media tab."), std::string::npos);
    scripts->scan.reset();
    run(spawn(main, [&] { return playback->refresh(); }));
    EXPECT_NE(playback->notice()->find("Allow Orvia to control this browser"), std::string::npos);
}

TEST_F(MediaPlaybackTest, AScanThatEndsAfterAClearChangesNothing) {
    scripts->scan = std::vector<std::string>{item("t", R"({"title":"Song","playing":true})")};
    select("chromium");
    // Held only after the selection, whose own scan must finish so that there is a snapshot to
    // clear.
    scripts->holdScan = true;
    auto refresh = spawn(main, [&] { return playback->refresh(); });
    drain();
    ASSERT_TRUE(scripts->heldScan);
    playback->clear();
    // The scan now returns "Song" to a refresh whose selection is gone; taking it over would bring
    // the cleared source back.
    scripts->heldScan->resolve();
    drain();
    ASSERT_TRUE(refresh.done());
    EXPECT_FALSE(playback->snapshot());
    EXPECT_FALSE(playback->notice());
}

}  // namespace
}  // namespace orvia::testing
