/*
 * Runs Vault against a fake keychain that the fixture also holds, so a test can look at the stored
 * bytes or make reads and writes fail underneath it. Peers go through JSON into one keychain item,
 * and raw read() and write() reach the same items by account name.
 */
#include "core/identity/vault.hpp"

#include <gtest/gtest.h>

#include "core/orvia_error.hpp"
#include "testing/fake_keychain.hpp"

namespace orvia {
namespace {

class VaultTest : public ::testing::Test {
protected:
    // Declared before the vault because members are initialised in order and the vault is built
    // from it.
    std::shared_ptr<testing::FakeKeychain> keychain = std::make_shared<testing::FakeKeychain>();
    Vault vault{keychain, "dev.lantrevo.orvia.mac"};
};

TEST_F(VaultTest, PeersRoundTripInOrderAndMissingItemIsEmpty) {
    EXPECT_TRUE(vault.peers().empty());
    // The pins are given in descending order, so a vault that sorted its records would fail the
    // comparison.
    const std::vector<PeerRecord> peers{PeerRecord("b" + std::string(63, '0'), "Second", "", 47470),
                                        PeerRecord("a" + std::string(63, '0'), "First", "10.0.0.2", 1)};
    vault.setPeers(peers);
    EXPECT_EQ(vault.peers(), peers);
    EXPECT_EQ(toString(*keychain->item("dev.lantrevo.orvia.mac", "peers")).front(), '[');
}

TEST_F(VaultTest, PeersThatAreNotARecordArrayFailWithTheDecoderError) {
    // In turn: no JSON, an object where an array belongs, and a record with one value fewer than
    // PeerRecord is built from.
    for (const char* text : {"not json", R"({"pin":"x"})", R"([{"pin":"x","name":"n","host":""}])"}) {
        vault.write(toBytes(text), "peers");
        EXPECT_THROW(vault.peers(), json::JsonError) << text;
    }
}

TEST_F(VaultTest, WriteAddsThenReplaces) {
    EXPECT_FALSE(vault.read("account"));
    vault.write(toBytes("one"), "account");
    vault.write(toBytes("two"), "account");
    EXPECT_EQ(vault.read("account"), toBytes("two"));
}

TEST_F(VaultTest, KeychainStatusesAppearInTheErrorTexts) {
    // Only OrviaError is turned into text; any other exception escapes and fails the test.
    const auto textOf = [](auto&& operation) -> std::string {
        try {
            operation();
        } catch (const OrviaError& e) {
            return e.what();
        }
        return "no error";
    };
    keychain->failReads(-25308);
    EXPECT_EQ(textOf([&] { vault.read("peers"); }), "Keychain read failed (-25308).");
    // A failed read must surface as an error and not as the empty list that a missing item gives.
    EXPECT_EQ(textOf([&] { vault.peers(); }), "Keychain read failed (-25308).");
    keychain->failWrites(13);
    EXPECT_EQ(textOf([&] { vault.setPeers({}); }), "Keychain write failed (13).");
    // The body does nothing, so the write error comes from exclusively() itself.
    EXPECT_EQ(textOf([&] { vault.exclusively([] {}); }), "Keychain write failed (13).");
}

}  // namespace
}  // namespace orvia
