/*
 * Runs MprisPlayerScripts against fake MPRIS players on a private D-Bus session bus, so no player
 * of the desktop is involved. The fixture starts the bus and gives the scripts one connection;
 * each FakePlayer opens another and answers from its own event loop thread. A test spawns a task
 * on the manual executor, and `run` pumps that executor until the reply has come back over the
 * bus. The player's recorded calls are shared between the two threads and guarded by its mutex.
 */
#include "platform/dbus/mpris_player_scripts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_executor.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "testing/private_session_bus.hpp"
#include "testing/pump_until.hpp"

namespace orvia {
namespace {

const std::string playerInterface = "org.mpris.MediaPlayer2.Player";

// A small MPRIS player on a private bus, in the test's own process.
class FakePlayer {
public:
    FakePlayer(const std::string& address, const std::string& name, std::string status, std::string title,
               std::vector<std::string> artists, std::string url = "")
        : connection_(sdbus::createSessionBusConnectionWithAddress(address)),
          status_(std::move(status)),
          title_(std::move(title)),
          artists_(std::move(artists)),
          url_(std::move(url)) {
        connection_->requestName(name);
        object_ = sdbus::createObject(*connection_, "/org/mpris/MediaPlayer2");
        object_->registerProperty("PlaybackStatus").onInterface(playerInterface).withGetter([this] {
            std::lock_guard lock(mutex_);
            return status_;
        });
        object_->registerProperty("CanControl").onInterface(playerInterface).withGetter([] { return true; });
        object_->registerProperty("Metadata").onInterface(playerInterface).withGetter([this] {
            std::lock_guard lock(mutex_);
            // The artist entry is present even when the list is empty, while the URL is left out
            // altogether when none was given.
            std::map<std::string, sdbus::Variant> metadata{{"xesam:title", sdbus::Variant(title_)},
                                                           {"xesam:artist", sdbus::Variant(artists_)}};
            if (!url_.empty()) metadata["xesam:url"] = sdbus::Variant(url_);
            return metadata;
        });
        for (const char* method : {"PlayPause", "Next", "Previous"}) {
            object_->registerMethod(method).onInterface(playerInterface).implementedAs([this, method] {
                // The pause comes before the lock, so `calls()` and the property getters are not
                // held up by the mutex meanwhile. The call is still recorded once the pause ends.
                if (slow) pauseThread(2);
                std::lock_guard lock(mutex_);
                calls_.push_back(method);
            });
        }
        object_->finishRegistration();
        // Started last, once the name is owned and the object is complete. From here on the
        // handlers run on another thread than the test.
        connection_->enterEventLoopAsync();
    }
    // Leaving the loop first ends its thread before the members go; the strings and the mutex are
    // destroyed before `object_`, and a handler still running would use them.
    ~FakePlayer() { connection_->leaveEventLoop(); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Atomic because the test sets it while the event loop thread reads it, outside the mutex.
    std::atomic<bool> slow{false};

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    mutable std::mutex mutex_;
    std::string status_;
    std::string title_;
    std::vector<std::string> artists_;
    std::string url_;
    std::vector<std::string> calls_;
};

class MprisPlayerScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = testing::PrivateSessionBus::start();
        // The skip returns from SetUp, so `scripts_` stays null and the test body does not run.
        if (!bus_) GTEST_SKIP() << "no private D-Bus session bus (dbus-daemon missing?)";
        scripts_ = std::make_unique<MprisPlayerScripts>(sdbus::createSessionBusConnectionWithAddress(bus_->address()),
                                                        0.5);
    }

    // Runs a task of the layer to its end; its texts, or the error's text
    // prefixed with "error: ".
    template <class T>
    T run(Task<T> task, std::string* error = nullptr) {
        EXPECT_TRUE(testing::pumpUntil([&] { return main_.runUntilIdle(); }, [&] { return task.done(); }));
        try {
            return task.takeResult();
        } catch (const OrviaError& failure) {
            // The caller gets the bare error text here and a default-constructed T as the result.
            // Without `error`, an OrviaError shows only as that empty value; other exceptions pass
            // through to the test.
            if (error) *error = failure.what();
        }
        return T{};
    }

    RunningApplication self() const { return RunningApplication{::getpid(), "Tests", "tests", std::nullopt}; }

    // The order of these members matters: the executor is built on the clocks, and the scripts
    // with their connection are destroyed before the bus they talk to.
    VirtualClocks clocks_;
    ManualExecutor main_{clocks_};
    std::optional<testing::PrivateSessionBus> bus_;
    std::unique_ptr<MprisPlayerScripts> scripts_;
};

TEST_F(MprisPlayerScriptsTest, StatusAndCommandsOfAPlayer) {
    // Asked before the player exists, so the same scripts object must notice one that appears
    // later.
    EXPECT_FALSE(run(spawn(main_, [&] { return scripts_->hasPlayer(self()); })));
    FakePlayer player(bus_->address(), "org.mpris.MediaPlayer2.fake", "Playing", "Song \"quoted\" \\ here",
                      {"Singer", "Band"});
    EXPECT_TRUE(run(spawn(main_, [&] { return scripts_->hasPlayer(self()); })));
    // Another process tree has no player here.
    EXPECT_FALSE(run(spawn(main_, [&] { return scripts_->hasPlayer(RunningApplication{1, "init", "init", {}}); })));
    // Title, artists joined with a comma, then the status in lower case. The quotes and the
    // backslash must come back unchanged.
    EXPECT_EQ(run(spawn(main_, [&] { return scripts_->playerStatus(self()); })),
              (std::vector<std::string>{"Song \"quoted\" \\ here", "Singer, Band", "playing"}));
    for (const char* command : {"playpause", "next track", "previous track"}) {
        run(spawn(main_, [&] { return scripts_->playerCommand(self(), command); }));
    }
    EXPECT_EQ(player.calls(), (std::vector<std::string>{"PlayPause", "Next", "Previous"}));
}

TEST_F(MprisPlayerScriptsTest, AStoppedPlayerPlaysNothing) {
    // The title and artist are still published, yet the status must not show them.
    FakePlayer player(bus_->address(), "org.mpris.MediaPlayer2.fake", "Stopped", "Old", {"Someone"});
    EXPECT_EQ(run(spawn(main_, [&] { return scripts_->playerStatus(self()); })),
              (std::vector<std::string>{"Nothing playing", "", "stopped"}));
}

TEST_F(MprisPlayerScriptsTest, ABrowserListsItsMediaAndTogglesOne) {
    // With no media the scan gives one empty text, not an empty list.
    EXPECT_EQ(run(spawn(main_, [&] { return scripts_->browserScan(self()); })), std::vector<std::string>{""});
    FakePlayer muted(bus_->address(), "org.mpris.MediaPlayer2.chromium.instance1", "Paused", "Muted video", {},
                     "https://www.youtube.com/watch?v=1");
    FakePlayer talk(bus_->address(), "org.mpris.MediaPlayer2.chromium.instance2", "Playing", "Talk", {"Host"},
                    "https://open.spotify.com:443/episode/2");
    const auto items = run(spawn(main_, [&] { return scripts_->browserScan(self()); }));
    ASSERT_EQ(items.size(), 2u);
    const auto second = items[1].find('\t');
    // Must stop here: npos + 1 wraps to 0, and the whole item would then be parsed as JSON.
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(items[1].substr(0, second), "org.mpris.MediaPlayer2.chromium.instance2");
    const auto object = json::parse(items[1].substr(second + 1));
    EXPECT_EQ(object["title"], "Talk");
    EXPECT_EQ(object["artist"], "Host");
    EXPECT_EQ(object["playing"], true);
    EXPECT_EQ(object["controls"], true);
    EXPECT_EQ(object["host"], "open.spotify.com");
    EXPECT_EQ(json::parse(items[0].substr(items[0].find('\t') + 1))["playing"], false);

    // The bus name that the scan put before the tab serves as the id of the media to toggle.
    EXPECT_EQ(run(spawn(main_, [&] {
                  return scripts_->browserToggle(self(), "org.mpris.MediaPlayer2.chromium.instance2");
              })),
              std::vector<std::string>{"sent"});
    EXPECT_EQ(talk.calls(), std::vector<std::string>{"PlayPause"});
    // A media that is gone, or a made-up one with quotes, is simply not found.
    EXPECT_EQ(run(spawn(main_, [&] { return scripts_->browserToggle(self(), "x\"; rm -rf /tmp/x; \""); })),
              std::vector<std::string>{""});
    // Neither the toggle of the other instance nor the unknown id may reach this player.
    EXPECT_TRUE(muted.calls().empty());
}

TEST_F(MprisPlayerScriptsTest, APlayerThatDoesNotAnswerInTimeIsRefused) {
    FakePlayer player(bus_->address(), "org.mpris.MediaPlayer2.fake", "Playing", "Song", {});
    // The handler's pause of 2 outlasts the 0.5 given to the scripts in SetUp, so the command
    // fails before the player replies.
    player.slow = true;
    std::string error;
    run(spawn(main_, [&] { return scripts_->playerCommand(self(), "next track"); }), &error);
    EXPECT_EQ(error, "The player did not allow this action.");
}

}  // namespace
}  // namespace orvia
