// The paired phones' writer applies each change to the list as the changes
// before it left it, on its queue, and reports in order on the main executor.
#include "session/peer_list_writer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "testing/fake_keychain.hpp"

namespace orvia::testing {
namespace {

// The edit copies the list it is handed when it runs, not one known when it was queued; this is
// what lets queued changes build on each other. The pin is captured by value because the edit
// outlives this call.
PeerListWriter::Edit adding(const std::string& pin) {
    return [pin](const std::vector<PeerRecord>& stored) -> std::optional<std::vector<PeerRecord>> {
        auto peers = stored;
        peers.emplace_back(pin, "Phone " + pin, "", 0);
        return peers;
    };
}

std::vector<std::string> pins(const std::vector<PeerRecord>& peers) {
    std::vector<std::string> found;
    for (const auto& peer : peers) found.push_back(peer.pin);
    return found;
}

TEST(PeerListWriterTest, ChangesBuildOnEachOtherInOrderAndAFailedOneIsLeftOut) {
    VirtualClocks clocks;
    ManualExecutor main{clocks, "main"};
    // Two separately driven executors let the test stop between the write and the report, and so
    // see which side each happens on.
    ManualExecutor queue{clocks, "dev.orvia.keychain"};
    auto keychain = std::make_shared<FakeKeychain>();
    const Vault vault(keychain, "test.orvia.mac");
    // The starting list is this argument: the fake keychain holds nothing yet, but the first
    // change still yields "a", "b".
    PeerListWriter writer(main, queue, vault, {PeerRecord("a", "Phone a", "", 0)});

    std::vector<PeerListWriter::Outcome> outcomes;
    const auto note = [&](const PeerListWriter::Outcome& outcome) { outcomes.push_back(outcome); };
    writer.change(adding("b"), note);
    // Queued before the first change has run, so "c" can follow "b" only if the writer passes on
    // the result of the earlier edit.
    writer.change(adding("c"), note);
    EXPECT_EQ(keychain->writeCount(), 0) << "nothing written on the caller's executor";
    queue.runUntilIdle();
    EXPECT_TRUE(outcomes.empty()) << "outcomes arrive on the main executor";
    main.runUntilIdle();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(pins(outcomes[0].stored), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(pins(outcomes[1].stored), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(outcomes[1].wrote);
    EXPECT_EQ(pins(vault.peers()), (std::vector<std::string>{"a", "b", "c"}));

    // A failed write changes nothing, for the caller and for the next change;
    // a change with nothing to write writes nothing.
    outcomes.clear();
    // The failure stays in force until it is reset with 0, so the queue must be run in between;
    // otherwise "d" would be written after all.
    keychain->failWrites(28);
    writer.change(adding("d"), note);
    runAllUntilIdle({&queue, &main});
    keychain->failWrites(0);
    writer.change([](const auto&) { return std::optional<std::vector<PeerRecord>>(); }, note);
    writer.change(adding("e"), note);
    runAllUntilIdle({&queue, &main});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].error, "Keychain write failed (28).");
    EXPECT_FALSE(outcomes[0].wrote);
    EXPECT_EQ(pins(outcomes[0].stored), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(outcomes[1].wrote || outcomes[1].error);
    EXPECT_EQ(pins(outcomes[2].stored), (std::vector<std::string>{"a", "b", "c", "e"}));
    // The three writes are those of "b", "c" and "e". The failed "d" and the edit that returned
    // `nullopt` are not counted.
    EXPECT_EQ(keychain->writeCount(), 3);
    EXPECT_EQ(pins(vault.peers()), (std::vector<std::string>{"a", "b", "c", "e"}));
}

}  // namespace
}  // namespace orvia::testing
