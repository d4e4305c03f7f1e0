/*
 * Drives HostAudioService with an audio system and a phone channel that record what reaches them.
 * Listings and starts are tasks on the main executor that ask the system on the control queue;
 * captured buffers then pass through the capture queue and reach the sink as packets. Most tests
 * use queues that run only when told to, so a test can place a stop, a clear or a late callback
 * between two steps. Packets count as waiting until their completion is run, which is how the
 * tests build up a backlog.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "base/serial_queue.hpp"
#include "core/orvia_error.hpp"
#include "services/audio/audio_converter.hpp"
#include "services/audio/host_audio_service.hpp"

namespace orvia::testing {
namespace {

class FakeAudioCaptureSystem final : public AudioCaptureSystem {
public:
    struct Stream final : AudioCaptureStream {
        // A plain pointer, so the system has to outlive each stream it hands out.
        FakeAudioCaptureSystem* system;
        explicit Stream(FakeAudioCaptureSystem* s) : system(s) {}
        void stop() override {
            system->stopped = true;
            system->calls.push_back("stop");
        }
    };

    std::vector<RunningApplication> applications;
    // An empty list says that nothing is playing; nullopt says that this can't be told.
    std::optional<std::vector<OutputProcess>> processes = std::vector<OutputProcess>{};
    std::optional<std::string> own = "dev.lantrevo.orvia.mac";
    std::vector<AudioCaptureTarget> targets;
    // Belongs to the latest start. A test that needs the callbacks of an earlier capture has to
    // copy them before starting again.
    AudioCaptureOutput output;
    bool stopped = false;
    // What was asked of the system, in order: "list", "start" and "stop".
    std::vector<std::string> calls;
    // Runs once, at the next listing of the applications.
    std::function<void()> beforeListing;

    std::vector<RunningApplication> runningApplications() override {
        // The hook is taken out before it is called, so it can't run a second time. It runs before
        // "list" is recorded, which lets a test hold the listing at its beginning.
        if (auto hook = std::exchange(beforeListing, nullptr)) hook();
        calls.push_back("list");
        return applications;
    }
    std::optional<std::vector<OutputProcess>> outputProcesses() override { return processes; }
    std::optional<std::string> ownBundleIdentifier() override { return own; }
    std::unique_ptr<AudioCaptureStream> startCapture(const AudioCaptureTarget& target,
                                                     AudioCaptureOutput out) override {
        calls.push_back("start");
        targets.push_back(target);
        output = std::move(out);
        stopped = false;
        return std::make_unique<Stream>(this);
    }
    // Delivers a buffer as the audio server would, through the output's queue.
    void deliver(AudioBuffer buffer) {
        // The callback and the buffer are copied into the posted work, so a later start that
        // replaces output doesn't redirect a buffer already on its way.
        output.queue->post([onBuffer = output.onBuffer, buffer] { onBuffer(buffer); });
    }
};

// The phone's channel: records messages; completions run when the test says.
class RecordingSink final : public AudioPacketSink {
public:
    std::vector<AudioPacket> packets;
    // A packet counts as unsent until its completion here is run.
    std::vector<std::function<void()>> completions;
    std::vector<std::string> failures;

    void send(WireMessage message, std::function<void()> completion) override {
        EXPECT_EQ(message.kind, MessageKind::audioPacket);
        packets.push_back(message.decode<AudioPacket>());
        completions.push_back(std::move(completion));
    }
    void fail(const std::string& text) override { failures.push_back(text); }
    void completeAll() {
        // The list is moved out first, because a completion that leads to another send would add
        // to the vector while it is being walked.
        auto pending = std::move(completions);
        completions.clear();
        for (auto& completion : pending) completion();
    }
};

RunningApplication app(std::int32_t pid, std::string name, std::string bundle,
                       std::optional<std::string> url = std::nullopt) {
    return RunningApplication{pid, std::move(name), std::move(bundle), std::move(url)};
}

AudioBuffer stereo(std::size_t frames, float value = 0.25f, double rate = 48'000) {
    // Samples are interleaved, two for each frame.
    return AudioBuffer{rate, 2, std::vector<float>(frames * 2, value)};
}

class HostAudioTest : public ::testing::Test {
protected:
    // The test's queues never run on their own: the last stop and end are
    // run here, and the unsent completions (which hold the queue) let go.
    ~HostAudioTest() override {
        audio.stopCapture();
        runAll();
        channel->completions.clear();
    }

    // The order of these members matters. The executors use clocks and audio uses the queues and
    // the system, and members are destroyed in reverse, so the service goes before what it depends
    // on.
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>(clocks, "Orvia.audioCapture");
    std::shared_ptr<ManualExecutor> control = std::make_shared<ManualExecutor>(clocks, "Orvia.audioControl");
    std::shared_ptr<FakeAudioCaptureSystem> system = std::make_shared<FakeAudioCaptureSystem>();
    std::shared_ptr<RecordingSink> channel = std::make_shared<RecordingSink>();
    HostAudioService audio{system, queue, control};
    Uuid stream = Uuid::random();

    // Work hops between the three executors, so they are run together until none has anything
    // left.
    void runAll() { runAllUntilIdle({&main, control.get(), queue.get()}); }
    std::vector<AudioSource> listSources() {
        auto task = spawn(main, [&] { return audio.audioSources(); });
        runAll();
        return task.takeResult();
    }
    std::vector<UtilityApp> list() {
        std::vector<UtilityApp> rows;
        for (auto& source : listSources()) rows.push_back(std::move(source.app));
        return rows;
    }
    // Returns the task with its result still inside, so a test can examine a refused start. The
    // lambda borrows the parameters, which is why everything is run before returning.
    Task<void> startTask(std::optional<std::string> source, std::function<void(const AudioPacket&)> observer = {}) {
        auto task = spawn(main, [&] { return audio.startCapture(stream, source, channel, observer); });
        runAll();
        return task;
    }
    void start(std::optional<std::string> source = std::nullopt,
               std::function<void(const AudioPacket&)> observer = {}) {
        // Taking the result rethrows an error from the start, so a failure can't go unnoticed.
        startTask(std::move(source), std::move(observer)).takeResult();
    }
};

TEST_F(HostAudioTest, ListsRegularAppsByNameWithStableIds) {
    system->applications = {app(30, "zeta", "org.zeta"), app(10, "Alpha", "org.alpha"),
                            app(20, "Orvia", "dev.lantrevo.orvia.mac"),
                            RunningApplication{40, "No id", std::nullopt, std::nullopt},
                            RunningApplication{50, std::nullopt, "org.nameless", "/apps/nameless.desktop"}};
    // Of five applications three remain: the program itself and the one without a bundle
    // identifier are left out. The nameless one shows its identifier as its name but keeps its
    // place as if the name were empty.
    const auto first = list();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].name, "org.nameless");  // a missing name sorts as empty
    EXPECT_EQ(first[1].name, "Alpha");
    EXPECT_EQ(first[2].name, "zeta");
    EXPECT_EQ(first[0].iconAvailable, true);
    EXPECT_EQ(first[1].iconAvailable, false);
    // The length of a UUID written as text.
    EXPECT_EQ(first[0].id.size(), 36u);

    // Alpha restarted under a new process id; the others kept running.
    system->applications[1].processID = 11;
    const auto second = list();
    // An id lasts as long as the process: the same process id keeps it across listings, while a
    // restarted application gets a new one and its old id is forgotten.
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_NE(second[1].id, first[1].id);
    EXPECT_EQ(audio.sourceApplication(second[2].id), "org.zeta");
    EXPECT_EQ(audio.sourceApplication(first[1].id), std::nullopt);

    // An id from the older listing is refused.
    auto task = startTask(first[1].id);
    // The refusal happens inside the task and comes out when its result is taken.
    try {
        task.takeResult();
        FAIL() << "a stale id was accepted";
    } catch (const OrviaError& error) {
        EXPECT_STREQ(error.what(), "This app closed. Refresh the audio sources.");
    }
}

TEST_F(HostAudioTest, KeepsTheFirst128Apps) {
    for (int i = 0; i < 200; ++i) system->applications.push_back(app(100 + i, "App " + std::to_string(i), "org.app" + std::to_string(i)));
    const auto rows = list();
    // In plain text order "App 10" would follow "App 1" and take the place of "App 2".
    ASSERT_EQ(rows.size(), 128u);
    EXPECT_EQ(rows[0].name, "App 0");
    EXPECT_EQ(rows[2].name, "App 2");  // digits by their value
}

TEST_F(HostAudioTest, MarksAppsThatPlay) {
    system->applications = {app(10, "Player", "org.player", "/apps/org.player"), app(20, "Quiet", "org.quiet"),
                            app(30, "Prefix", "org.play"), app(40, "Helper", "org.player.helper")};
    // A helper of the player (by identifier), a child of "Quiet" (by process).
    system->processes = std::vector<OutputProcess>{OutputProcess{40, {40}, "", std::nullopt},
                                                   OutputProcess{99, {99, 20}, "", std::nullopt}};
    // Process 40 brings no identifier of its own and doesn't name process 10. "Player" can only
    // match through the listed application with process id 40, whose identifier is
    // org.player.helper. "Quiet" matches because 20 is among the ids of process 99.
    auto rows = list();
    std::map<std::string, std::optional<bool>> active;
    for (const auto& row : rows) active[row.name] = row.audioActive;
    EXPECT_EQ(active["Player"], true);
    EXPECT_EQ(active["Helper"], true);
    EXPECT_EQ(active["Quiet"], true);
    EXPECT_EQ(active["Prefix"], false);  // "org.player.helper" is not below "org.play"

    system->processes = std::nullopt;
    // When the processes can't be read, activity is unknown, which must not be shown as silent.
    for (const auto& row : list()) EXPECT_EQ(row.audioActive, std::nullopt);
}

TEST_F(HostAudioTest, OneLookAtTheDesktopPerListingGivesEveryLocation) {
    system->applications = {app(10, "Alpha", "org.alpha", "/apps/alpha.desktop"), app(20, "Beta", "org.beta"),
                            app(30, "Gamma", "org.gamma", "/apps/gamma.desktop")};
    const auto sources = listSources();
    // A single "list" for three applications: the locations come with the listing and need no
    // further question for each row.
    EXPECT_EQ(system->calls, std::vector<std::string>{"list"});
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].location, "/apps/alpha.desktop");
    EXPECT_EQ(sources[1].location, std::nullopt);
    EXPECT_EQ(sources[2].location, "/apps/gamma.desktop");
}

TEST_F(HostAudioTest, AClearWhileTheListingRunsKeepsTheTableEmpty) {
    system->applications = {app(10, "Alpha", "org.alpha")};
    auto listing = spawn(main, [&] { return audio.audioSources(); });
    // Takes the listing as far as its wait for the control queue, so that the clear falls in the
    // middle of it.
    main.runUntilIdle();
    audio.clearApps();
    runAll();
    const auto sources = listing.takeResult();
    ASSERT_EQ(sources.size(), 1u);
    // The caller still gets its row, but the id leads nowhere. Entering it into the table would
    // bring back what was just cleared.
    EXPECT_EQ(audio.sourceApplication(sources[0].app.id), std::nullopt);
}

TEST(OutputProcessTest, MatchesByProcessIdentifierOrLocation) {
    const auto player = app(10, "Player", "org.player", "/opt/player");
    // The second value holds process ids, and one in common with the application is enough.
    // Identifiers and paths match only at a boundary: org.player.gpu continues with a dot and
    // belongs to org.player, while org.players does not. The same goes for a slash in paths.
    struct Case {
        OutputProcess process;
        bool matches;
    } cases[] = {
        {{5, {5, 10}, "", std::nullopt}, true},
        {{5, {5}, "org.player", std::nullopt}, true},
        {{5, {5}, "org.player.gpu", std::nullopt}, true},
        {{5, {5}, "org.players", std::nullopt}, false},
        {{5, {5}, "", "/opt/player/helper"}, true},
        {{5, {5}, "", "/opt/playerx/helper"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.process.matches(player), c.matches) << c.process.bundle;
}

TEST_F(HostAudioTest, OneAppCapturesItsProcessAndHelpers) {
    system->applications = {app(10, "Player", "org.player"), app(11, "Player helper", "org.player.gpu"),
                            app(12, "Other", "org.players")};
    const auto rows = list();
    // Sorted by name the rows are "Other", "Player" and "Player helper".
    ASSERT_EQ(rows[1].name, "Player");
    start(rows[1].id);
    ASSERT_EQ(system->targets.size(), 1u);
    EXPECT_EQ(system->targets[0].processIDs, (std::set<std::int32_t>{10, 11}));
    start();
    // Without a source there is no set of processes to limit the capture to.
    EXPECT_EQ(system->targets[1].processIDs, std::nullopt);
}

TEST_F(HostAudioTest, StartsAndStopsOnTheControlQueueInTheOrderAsked) {
    system->applications = {app(10, "Player", "org.player")};
    const auto rows = list();
    // Forgets the listing made above, so that the "list" expected later can only come from the
    // start.
    system->calls.clear();

    // Nothing is asked of the system on the main executor.
    auto first = spawn(main, [&] { return audio.startCapture(stream, rows[0].id, channel, {}); });
    // Only the main executor runs, so the start is left waiting for the control queue.
    main.runUntilIdle();
    EXPECT_TRUE(system->calls.empty());
    EXPECT_FALSE(first.done());

    // A stop and a new start while the first start waits: each in turn.
    audio.stopCapture();
    auto second = startTask(std::nullopt);
    first.takeResult();
    second.takeResult();
    // The first start lists the applications again to find the processes for its source. The
    // second has no source and needs no listing. The stop stays between them although it was asked
    // for before the first start had run.
    EXPECT_EQ(system->calls, (std::vector<std::string>{"list", "start", "stop", "start"}));
    EXPECT_FALSE(system->stopped);
    system->deliver(stereo(10));
    runAll();
    EXPECT_EQ(channel->packets.size(), 1u);  // through the second start's sink
}

TEST(HostAudioControlTest, TheMainExecutorRunsWhileTheListingWaits) {
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    auto system = std::make_shared<FakeAudioCaptureSystem>();
    system->applications = {app(10, "Player", "org.player", "/apps/player.desktop")};
    std::promise<void> entered;
    std::promise<void> release;
    // The future is shared because std::function needs a callable that can be copied, and a plain
    // future can't be.
    system->beforeListing = [&entered, released = release.get_future().share()] {
        entered.set_value();
        released.wait();
    };
    // A real queue this time: the listing has to block somewhere other than the thread that runs
    // the test.
    auto control = std::make_shared<SerialQueue>("test.audioControl");
    HostAudioService audio{system, std::make_shared<ManualExecutor>(clocks, "capture"), control};

    auto listing = spawn(main, [&] { return audio.audioSources(); });
    main.runUntilIdle();
    // Waits until the listing is inside the system call; otherwise the main executor might be
    // tested before anything blocks.
    entered.get_future().wait();
    bool ran = false;
    main.post([&] { ran = true; });
    main.runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(listing.done());

    release.set_value();
    // Returns once the queue has worked through the listing, so the main executor then finds the
    // rest of the task waiting for it.
    control->sync([] {});
    main.runUntilIdle();
    ASSERT_TRUE(listing.done());
    const auto sources = listing.takeResult();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].location, "/apps/player.desktop");
}

TEST(HostAudioControlTest, AListingOutlivesItsService) {
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    auto control = std::make_shared<ManualExecutor>(clocks, "Orvia.audioControl");
    auto system = std::make_shared<FakeAudioCaptureSystem>();
    system->applications = {app(10, "Player", "org.player")};
    auto audio = std::make_unique<HostAudioService>(system, std::make_shared<ManualExecutor>(clocks), control);
    auto listing = spawn(main, [&] { return audio->audioSources(); });
    main.runUntilIdle();
    // The service goes while its listing waits on the control queue. The work already queued still
    // asks the system, and the task ends with an empty list instead of touching the destroyed
    // service.
    audio.reset();
    runAllUntilIdle({&main, control.get()});
    EXPECT_EQ(system->calls, std::vector<std::string>{"list"});
    EXPECT_TRUE(listing.takeResult().empty());
}

TEST_F(HostAudioTest, CutsBuffersIntoPacketsWithConsecutiveSequences) {
    std::vector<AudioPacket> observed;
    start(std::nullopt, [&](const AudioPacket& packet) { observed.push_back(packet); });
    system->deliver(stereo(1'024));
    queue->runUntilIdle();
    // A packet holds at most 960 frames of 8 bytes, which is 7,680 bytes. The other 64 frames of
    // the 1,024 leave at once as a packet of 512 bytes and don't wait for the next buffer.
    ASSERT_EQ(channel->packets.size(), 2u);
    EXPECT_EQ(channel->packets[0].samples.size(), 7'680u);
    EXPECT_EQ(channel->packets[1].samples.size(), 512u);
    EXPECT_EQ(channel->packets[0].sequence, 1u);
    EXPECT_EQ(channel->packets[1].sequence, 2u);
    EXPECT_EQ(channel->packets[0].stream, stream);
    // The observer sees the same packets as the channel, in the same order.
    EXPECT_EQ(observed, channel->packets);
    float first = 0;
    // The packet carries raw bytes, so the float is copied out and not read through a cast
    // pointer.
    std::memcpy(&first, channel->packets[0].samples.data(), sizeof first);
    EXPECT_FLOAT_EQ(first, 0.25f);
}

TEST_F(HostAudioTest, DropsChunksWhileFourWaitAndLeavesAGap) {
    start();
    // Each buffer fills exactly one packet, and no completion is run yet.
    for (int i = 0; i < 6; ++i) system->deliver(stereo(960));
    queue->runUntilIdle();
    ASSERT_EQ(channel->packets.size(), 4u);  // 5 and 6 dropped
    channel->completeAll();
    // Runs whatever the completions left on the capture queue before the next buffer arrives.
    queue->runUntilIdle();
    system->deliver(stereo(960));
    queue->runUntilIdle();
    ASSERT_EQ(channel->packets.size(), 5u);
    // Dropped packets use up their numbers 5 and 6, so the receiver can tell from the gap that
    // sound is missing.
    EXPECT_EQ(channel->packets[4].sequence, 7u);
}

TEST_F(HostAudioTest, ConvertsOtherFormatsAndSkipsARateOfZero) {
    start();
    // A buffer with no usable rate yields no packet and takes no number, so the next one is still
    // 1.
    system->deliver(stereo(100, 0.5f, 0));
    system->deliver(AudioBuffer{24'000, 1, std::vector<float>(480, 0.5f)});
    queue->runUntilIdle();
    ASSERT_EQ(channel->packets.size(), 1u);
    EXPECT_EQ(channel->packets[0].sequence, 1u);
    // 959 is 479 steps between input frames, doubled, plus the last frame. Each frame takes 8
    // bytes because the single channel becomes two.
    EXPECT_EQ(channel->packets[0].samples.size(), 959u * 8);  // 480 frames at half the rate
    // This rate is positive, so a check for zero alone would let it through.
    EXPECT_EQ(AudioConverter::convert(AudioBuffer{1e-300, 2, std::vector<float>(2, 0)}), std::nullopt);
}

TEST_F(HostAudioTest, StopEndsTheSinkAndASystemStopFailsTheChannelOnce) {
    start();
    // The system ends the capture by itself. The channel gets a fixed message rather than the
    // system's own text, and buffers that come afterwards are ignored.
    system->output.queue->post([onStop = system->output.onStop] { onStop("gone"); });
    queue->runUntilIdle();
    EXPECT_EQ(channel->failures, std::vector<std::string>{"Mac audio capture stopped. Select iPhone again to retry."});
    system->deliver(stereo(10));
    queue->runUntilIdle();
    EXPECT_TRUE(channel->packets.empty());

    start();
    // Copied so that its callbacks can still be fired after the stop, as work already under way
    // might do.
    const auto output = system->output;
    audio.stopCapture();
    // Stopping the stream is done on the control queue, so running that queue is enough to see it.
    control->runUntilIdle();
    EXPECT_TRUE(system->stopped);
    output.queue->post([onBuffer = output.onBuffer] { onBuffer(stereo(10)); });
    output.queue->post([onStop = output.onStop] { onStop("late"); });
    queue->runUntilIdle();
    EXPECT_TRUE(channel->packets.empty());
    // Still the one failure from the first half: a stop that was asked for is not reported to the
    // phone, even if the system announces it late.
    EXPECT_EQ(channel->failures.size(), 1u);
    audio.stopCapture();  // harmless
}

}  // namespace
}  // namespace orvia::testing
