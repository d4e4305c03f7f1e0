// Remote input checks its grant on every command against the cached grants:
// the checkers run on the worker (the user's request too), and a change
// counts for the next command.
#include "platform/x11/cached_permissions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "base/manual_executor.hpp"
#include "screen/input/remote_input_service.hpp"

namespace orvia {
namespace {

// Grants a test sets, counting who asks for them and where.
class CountingGrants final : public Permissions {
public:
    explicit CountingGrants(const Executor& main) : main_(main) {}

    bool screenRecording = true;
    bool accessibility = true;
    bool grantOnRequest = true;
    int queries = 0;
    int queriesOnMain = 0;
    int requests = 0;
    std::function<void()> duringQuery;  // runs inside an Accessibility query, once

    bool screenRecordingGranted() override { return ask(screenRecording, false); }
    bool accessibilityGranted() override { return ask(accessibility, true); }
    void requestScreenRecording() override {
        ++requests;
        if (grantOnRequest) screenRecording = true;
    }
    void requestAccessibility() override {
        ++requests;
        if (grantOnRequest) accessibility = true;
    }

private:
    bool ask(const bool& answer, bool hooked) {
        ++queries;
        if (main_.isCurrent()) ++queriesOnMain;
        const bool seen = answer;
        if (hooked) {
            if (auto hook = std::exchange(duringQuery, {})) hook();
        }
        return seen;
    }
    const Executor& main_;
};

class CountingPoster final : public InputEventPoster {
public:
    int moves = 0;
    void movePointer(double, double, bool, std::int64_t) override { ++moves; }
    void pressButton(MouseButton, bool, double, double, std::int64_t) override {}
    void scroll(std::int32_t, std::int32_t, std::optional<InputCommand::ScrollPhase>) override {}
    bool canPressKey(std::uint16_t) const override { return true; }
    void pressKey(std::uint16_t, std::uint64_t) override {}
    void typeText(const std::string&) override {}
};

class NoFocus final : public FocusObserver {
public:
    std::optional<std::int32_t> frontmostProcessID() const override { return std::nullopt; }
    void setOnApplicationActivated(std::function<void()>) override {}
};

// A watch the test drives: it tells when the test says, and tells every
// change while `complete`.
class DrivenWatch final : public GrantsChangeWatch {
public:
    void start(std::function<void()> maybeChanged) override { tell = std::move(maybeChanged); }
    void stop() override { tell = {}; }
    bool complete() override { return isComplete; }

    std::function<void()> tell;
    bool isComplete = true;
};

class CachedPermissionsTest : public ::testing::Test {
protected:
    void start(bool granted, std::unique_ptr<GrantsChangeWatch> watch = nullptr) {
        auto watcherGrants = std::make_unique<CountingGrants>(main);
        auto requesterGrants = std::make_unique<CountingGrants>(main);
        watcher = watcherGrants.get();
        requester = requesterGrants.get();
        watcher->accessibility = requester->accessibility = granted;
        cache = CachedPermissions::start(main, worker, std::move(watcherGrants), std::move(requesterGrants),
                                         std::move(watch));
        cache->setOnChange([this] { ++changes; });
        input = std::make_unique<RemoteInputService>(
            poster, std::make_shared<NoFocus>(), [cache = cache] { return cache->accessibilityGranted(); },
            clocks);
        input->setBounds(ScreenRect{0, 0, 100, 100});
    }

    // Pointer moves as the dispatcher hands them over, on the main executor;
    // how many were posted.
    int moves(int count) {
        const int before = poster->moves;
        for (int i = 0; i < count; ++i) {
            main.post([this, i] {
                input->handleInputCommand(InputCommand(InputCommand::Action::move, (i % 100) / 100.0, 0.5, "", 0, 0));
            });
        }
        main.runUntilIdle();
        return poster->moves - before;
    }

    // One round of the worker's watch.
    void watch() {
        clocks.advance(CachedPermissions::refreshInterval);
        runAllUntilIdle({&worker, &main});
    }

    VirtualClocks clocks;
    ManualExecutor main{clocks, "main"};
    ManualExecutor worker{clocks, "dev.orvia.permissions"};
    std::shared_ptr<CountingPoster> poster = std::make_shared<CountingPoster>();
    CountingGrants* watcher = nullptr;
    CountingGrants* requester = nullptr;
    std::shared_ptr<CachedPermissions> cache;
    std::unique_ptr<RemoteInputService> input;
    int changes = 0;
};

TEST_F(CachedPermissionsTest, CommandsAreCheckedWithoutAskingAnyChecker) {
    start(true);
    const int watcherQueries = watcher->queries;
    const int requesterQueries = requester->queries;

    EXPECT_EQ(moves(500), 500);
    EXPECT_EQ(watcher->queries, watcherQueries);
    EXPECT_EQ(requester->queries, requesterQueries);

    // The watch asks on the worker only.
    watch();
    watch();
    EXPECT_GT(watcher->queries, watcherQueries);
    EXPECT_EQ(watcher->queriesOnMain, 0);
    EXPECT_EQ(changes, 0);
}

TEST_F(CachedPermissionsTest, AnOutsideRevokeOrGrantCountsFromTheWatchOn) {
    start(true);
    watcher->accessibility = false;  // taken away outside the host
    EXPECT_EQ(moves(1), 1) << "not seen before the watch runs";
    watch();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(cache->accessibilityGranted());
    EXPECT_EQ(moves(3), 0);

    watcher->accessibility = true;
    watch();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(moves(3), 3);
}

TEST_F(CachedPermissionsTest, TheUsersRequestIsRecordedOnTheWorkerAndCountsOnceDone) {
    struct Case {
        bool recorded;  // the request's write succeeds
        int posted;
    };
    for (const Case c : {Case{true, 2}, Case{false, 0}}) {
        SCOPED_TRACE(c.recorded);
        start(false);
        requester->grantOnRequest = c.recorded;
        EXPECT_EQ(moves(2), 0);
        cache->requestAccessibility();  // on the main executor, as the window calls it
        // The grant's write waits for the disk: not on the caller's thread.
        EXPECT_EQ(requester->requests, 0);
        main.runUntilIdle();
        EXPECT_EQ(requester->requests, 0);

        worker.runUntilIdle();
        EXPECT_EQ(requester->requests, 1);
        EXPECT_EQ(cache->accessibilityGranted(), c.recorded);
        const int before = changes;
        main.runUntilIdle();
        EXPECT_EQ(changes, before + 1) << "the host hears of the answer";
        EXPECT_EQ(moves(2), c.posted);
        EXPECT_EQ(watcher->requests, 0);
    }
}

TEST_F(CachedPermissionsTest, AWatchThatReadBeforeARequestDoesNotUndoIt) {
    start(false);
    // The user allows while the worker reads the old grants.
    watcher->duringQuery = [this] {
        watcher->accessibility = true;
        main.post([this] { cache->requestAccessibility(); });
    };
    watch();
    EXPECT_TRUE(cache->accessibilityGranted());
    EXPECT_EQ(moves(1), 1);
    watch();
    EXPECT_TRUE(cache->accessibilityGranted());
}

TEST_F(CachedPermissionsTest, AWatchThatTellsEveryChangeReplacesTheClock) {
    auto owned = std::make_unique<DrivenWatch>();
    DrivenWatch* driven = owned.get();
    start(true, std::move(owned));
    ASSERT_TRUE(driven->tell);
    watch();  // the first reading, a second after the start
    const int queries = watcher->queries;
    for (int i = 0; i < 5; ++i) watch();
    EXPECT_EQ(watcher->queries, queries) << "read on the clock";

    // Told of a change: read once, however often told before the worker runs.
    watcher->accessibility = false;
    driven->tell();
    driven->tell();
    worker.runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(watcher->queries, queries + 2);  // both grants, once
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(moves(2), 0);

    // A watch that can no longer tell every change: the clock comes back.
    driven->isComplete = false;
    driven->tell();
    worker.runUntilIdle();
    watcher->accessibility = true;
    watch();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(moves(2), 2);

    input.reset();
    cache.reset();
    EXPECT_FALSE(driven->tell) << "stopped with the cache";
}

}  // namespace
}  // namespace orvia
