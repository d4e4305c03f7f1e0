// The paired phones' list is written off the main executor: the host goes on
// while a write waits for the disk, writes land in the order asked, and what
// changed meanwhile decides what a write's return still does.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/serial_queue.hpp"
#include "core/identity/vault.hpp"
#include "tests/session/session_fixture.hpp"

namespace orvia::testing {
namespace {

const std::string phoneRemovedText = "This iPhone was removed on your Mac. Pair again to reconnect.";
const std::vector<PeerRecord> pairedAtStart{PeerRecord(pairedPin, "Phone a", "", 0),
                                            PeerRecord(otherPairedPin, "Phone b", "", 0)};

class KeychainWritesTest : public SessionFixture {
protected:
    std::vector<PeerRecord> storedPeers() const { return Vault(keychain, keychainService).peers(); }

    // A phone that enrols on the open invitation.
    Peer enroll(const std::string& name, const std::string& pin = unpairedPin) {
        const auto& invitation = Access::topic<Pairing>(*model).invitation();
        auto peer = connect(false, pin);
        deliverValue(peer, MessageKind::enroll, Enrollment(invitation ? invitation->token : "", name));
        EXPECT_TRUE(Access::topic<Pairing>(*model).isWaiting(*peer.channel));
        return peer;
    }

    // The host again, writing on a thread of its own as the program does.
    void makeWithWritingThread() {
        writer = std::make_unique<SerialQueue>("test.keychain");
        ownKeychainQueue = writer.get();
        make();
    }
    // Lets the held write go and waits until its outcome is on the main executor.
    void releaseHeldWrite() {
        keychain->releaseWrites();
        writer->sync([] {});
        settle();
    }

    std::unique_ptr<SerialQueue> writer;
};

TEST_F(KeychainWritesTest, TheHostGoesOnWhileAnApprovalWaitsForTheDisk) {
    makeWithWritingThread();
    model->openPairing();
    auto phone = enroll("New Phone");
    keychain->holdWrites();
    model->approveEnrollment();
    keychain->waitForHeldWrite();

    // Another phone is answered and the clocks run; the enrolment still waits.
    auto other = sayHello(helloNamed("Phone b"), otherPairedPin);
    EXPECT_TRUE(welcomeOf(other));
    advance(2);
    EXPECT_TRUE(isOpen(other));
    EXPECT_EQ(model->state().pendingName, "New Phone");
    EXPECT_TRUE(sentOfKind(phone, MessageKind::enrolled).empty());
    EXPECT_EQ(model->state().peers, pairedAtStart);

    releaseHeldWrite();
    EXPECT_EQ(sentOfKind(phone, MessageKind::enrolled).size(), 1u);
    EXPECT_EQ(model->state().status, "Paired with New Phone");
    EXPECT_EQ(model->state().peers.back(), PeerRecord(unpairedPin, "New Phone", "", 47470));
    EXPECT_EQ(storedPeers(), model->state().peers);
}

TEST_F(KeychainWritesTest, AWriteOnItsWayWhenTheHostQuitsReachesTheKeychain) {
    makeWithWritingThread();
    keychain->holdWrites();
    model->removePeer(pairedPin);
    keychain->waitForHeldWrite();
    bool quit = false;
    model->quit([&] { quit = true; });
    settle();
    EXPECT_TRUE(quit);
    model.reset();
    settle();

    keychain->releaseWrites();
    writer.reset();  // drains as it goes, as the program's queue does at its end
    EXPECT_EQ(storedPeers(), std::vector<PeerRecord>{pairedAtStart[1]});
}

// What happens to the enrolment while its approval is written; the phone never
// hears `enrolled`, so the record goes back to what it was.
enum class Meanwhile { cancelled, expired, newInvitation, phoneLeft };
struct LapseRow {
    const char* name;
    std::string pin;  // the enrolling phone
    Meanwhile meanwhile;
    std::string status;
    std::string closed;  // the reason the phone's channel closed with
    bool invitationStays = false;
};
void PrintTo(const LapseRow& row, std::ostream* out) { *out << row.name; }

class ApprovalLapseTest : public KeychainWritesTest, public ::testing::WithParamInterface<LapseRow> {};

TEST_P(ApprovalLapseTest, TheRecordGoesBackAndThePhoneIsNotPaired) {
    const auto& row = GetParam();
    model->openPairing();
    auto phone = enroll("New Phone", row.pin);
    const int writes = keychain->writeCount();
    holdKeychainQueue = true;
    model->approveEnrollment();
    model->approveEnrollment();  // once is enough
    switch (row.meanwhile) {
        case Meanwhile::cancelled: model->cancelPairing(); break;
        case Meanwhile::expired: advance(Pairing::invitationSeconds); break;
        case Meanwhile::newInvitation: model->openPairing(); break;
        case Meanwhile::phoneLeft: phone.channel->close("Disconnected"); break;
    }
    settle();
    EXPECT_EQ(keychain->writeCount(), writes);
    holdKeychainQueue = false;
    settle();

    EXPECT_EQ(keychain->writeCount(), writes + 2) << "written, then taken back";
    EXPECT_EQ(storedPeers(), pairedAtStart);
    EXPECT_EQ(model->state().peers, pairedAtStart);
    EXPECT_TRUE(sentOfKind(phone, MessageKind::enrolled).empty());
    EXPECT_FALSE(Access::approved(*model).contains(phone.channel->id()));
    EXPECT_EQ(closeReason(phone), row.closed);
    EXPECT_EQ(model->state().status, row.status);
    EXPECT_FALSE(model->state().pendingName);
    EXPECT_EQ(model->state().invitation.has_value(), row.invitationStays);
    EXPECT_EQ(transport->listener(videoPort)->trusts(row.pin), row.pin == pairedPin);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApprovalLapseTest,
    ::testing::Values(
        LapseRow{"Cancelled", unpairedPin, Meanwhile::cancelled, "Ready for your iPhone", "Pairing cancelled"},
        LapseRow{"Expired", unpairedPin, Meanwhile::expired, "Pairing invitation expired", "Pairing cancelled"},
        LapseRow{"NewInvitation", unpairedPin, Meanwhile::newInvitation, "Pairing open for five minutes",
                 "Pairing cancelled", true},
        LapseRow{"PhoneLeft", unpairedPin, Meanwhile::phoneLeft, "Pairing open for five minutes", "Disconnected",
                 true},
        // A paired phone paired again keeps its old record, in its place.
        LapseRow{"PairedAgainThenCancelled", pairedPin, Meanwhile::cancelled, "Ready for your iPhone",
                 "Pairing cancelled"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KeychainWritesTest, ARemovalAndAPairingOfTheSamePhoneLandInTheOrderAsked) {
    // Removed, then paired again while the removal is written: paired.
    holdKeychainQueue = true;
    model->removePeer(pairedPin);
    auto spare = connect(false, pairedPin);  // opened meanwhile, still authenticating
    model->openPairing();
    auto again = enroll("Phone a again", pairedPin);
    model->approveEnrollment();
    holdKeychainQueue = false;
    settle();
    EXPECT_EQ(closeReason(spare), phoneRemovedText);
    const std::vector<PeerRecord> repaired{pairedAtStart[1], PeerRecord(pairedPin, "Phone a again", "", 47470)};
    EXPECT_EQ(storedPeers(), repaired);
    EXPECT_EQ(model->state().peers, repaired);
    EXPECT_EQ(sentOfKind(again, MessageKind::enrolled).size(), 1u);
    EXPECT_TRUE(isOpen(again));
    EXPECT_TRUE(transport->listener(videoPort)->trusts(pairedPin));

    // Paired, then removed while the pairing is written: removed.
    model->openPairing();
    auto fresh = enroll("New Phone");
    holdKeychainQueue = true;
    model->approveEnrollment();
    model->removePeer(unpairedPin);
    holdKeychainQueue = false;
    settle();
    EXPECT_EQ(storedPeers(), repaired);
    EXPECT_EQ(model->state().peers, repaired);
    EXPECT_EQ(sentOfKind(fresh, MessageKind::enrolled).size(), 1u);
    EXPECT_EQ(closeReason(fresh), phoneRemovedText);
    EXPECT_FALSE(transport->listener(videoPort)->trusts(unpairedPin));
}

// The stored name follows the phone's before the hello completes; what ends
// the hello meanwhile leaves the new name stored.
TEST_F(KeychainWritesTest, AHelloEndedWhileItsNameIsWrittenCompletesNothing) {
    const std::vector<std::pair<const char*, std::function<void(Peer&)>>> cases{
        {"the phone left", [](Peer& phone) { phone.channel->close("Disconnected"); }},
        {"the host quit", [this](Peer&) { model->quit([] {}); }},
    };
    for (const auto& [name, meanwhile] : cases) {
        SCOPED_TRACE(name);
        model.reset();
        settle();
        make();
        holdKeychainQueue = true;
        auto phone = sayHello(helloNamed("New name"));
        EXPECT_TRUE(Access::session(*model).admission) << "admitted until the name is written";
        EXPECT_FALSE(welcomeOf(phone));
        meanwhile(phone);
        holdKeychainQueue = false;
        settle();
        EXPECT_FALSE(welcomeOf(phone));
        EXPECT_FALSE(Access::session(*model).controller);
        EXPECT_FALSE(Access::session(*model).admission);
        EXPECT_EQ(storedPeers()[0].name, "New name");
        EXPECT_EQ(model->state().peers[0].name, "New name");
        Vault(keychain, keychainService).setPeers(pairedAtStart);
    }
}

}  // namespace
}  // namespace orvia::testing
