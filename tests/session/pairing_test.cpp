// Pairing on the host: the invitation and its QR code, enrolment and the
// user's approval, cancellation, and the removal of a paired phone.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "base/unicode.hpp"
#include "core/identity/vault.hpp"
#include "session/pairing/qr_code.hpp"
#include "testing/child_process.hpp"
#include "tests/session/session_fixture.hpp"

namespace orvia::testing {
namespace {

// The same text answers a missing, wrong, expired or replaced token and a second phone that
// arrives while another waits. The phone gets it twice, as a failure message and as the reason its
// channel closes.
const std::string invalidOrBusy = "Pairing invitation is invalid or busy";
// Used in three places: the failure with code `revoked`, the close reason of the removed phone's
// channels, and the host's status when that phone was in control.
const std::string removedText = "This iPhone was removed on your Mac. Pair again to reconnect.";

// The tests count on the fixture's two stored phones, `pairedPin` and `otherPairedPin`: a list of
// size 2 after a refused or failed pairing means that nothing was added.
class PairingTest : public SessionFixture {
protected:
    // The invitation that the host shows, as a phone reads it.
    PairingInvitation shownInvitation() {
        // A fatal ASSERT needs a function that returns void, so this check only records the
        // failure and goes on. `value_or` then keeps an empty optional from being dereferenced.
        EXPECT_TRUE(model->state().invitation);
        return PairingInvitation::parse(model->state().invitation.value_or(""), clocks.now());
    }

    // An unpaired phone's control connection that answers the invitation.
    Peer enroll(const std::string& token, const std::string& name = "New Phone",
                const std::string& pin = unpairedPin) {
        // The flag picks the port: false is the control connection, true the video one. The pin
        // belongs to the connection and is not part of the message body.
        auto peer = connect(false, pin);
        Enrollment body;  // the name whole, as a phone may send it
        body.token = token;
        body.name = name;
        deliverValue(peer, MessageKind::enroll, body);
        return peer;
    }

    // Builds a fresh Vault over the same keychain, so the list comes from storage and not from the
    // model's state. Comparing the two shows that a change was really written.
    std::vector<PeerRecord> storedPeers() const { return Vault(keychain, keychainService).peers(); }
};

TEST_F(PairingTest, OpeningShowsAnInvitationThatAdmitsUnknownPhonesOnTheControlPortOnly) {
    model->openPairing();
    const auto invitation = shownInvitation();
    EXPECT_EQ(invitation.host, "192.0.2.1");
    EXPECT_EQ(invitation.port, controlPort);
    EXPECT_EQ(invitation.pin, model->identity()->pin());
    EXPECT_EQ(invitation.token.size(), 44u);
    // Exact equality holds because the clock is virtual and has not moved since `openPairing()`.
    // The 300 seconds are the five minutes of the status text.
    EXPECT_EQ(invitation.expires, clocks.now().adding(300));
    EXPECT_EQ(invitation.name, "Test Mac");
    EXPECT_TRUE(model->state().qr);
    EXPECT_EQ(model->state().status, "Pairing open for five minutes");

    // `unpairedPin` is in no stored record, so only the open invitation can make the control port
    // trust it. The video port does not follow the invitation; it trusts a new phone once that
    // phone is approved.
    EXPECT_TRUE(transport->listener(controlPort)->trusts(unpairedPin));
    EXPECT_FALSE(transport->listener(videoPort)->trusts(unpairedPin));
    // The window closes at `expires`.
    clocks.stepWall(300);
    // Nothing runs the executors between the clock step and this check, so the answer has to come
    // from comparing the time, not from a timer. Exactly 300 seconds already counts as closed.
    EXPECT_FALSE(transport->listener(controlPort)->trusts(unpairedPin));
}

// An independent decoder reads the published picture back to the published text.
TEST_F(PairingTest, PublishedQrCodeDecodesToThePublishedInvitation) {
    if (!programExists("zbarimg")) GTEST_SKIP() << "zbarimg is not installed";
    model->openPairing();
    ASSERT_TRUE(model->state().qr);
    ASSERT_TRUE(model->state().invitation);
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's picture.
    const auto path =
        std::filesystem::temp_directory_path() / ("orvia-pairing-qr-" + std::to_string(getpid()) + ".pgm");
    {
        // The stream below is a temporary, so it is flushed and closed at the end of its
        // statement. The file is therefore complete before the decoder opens it.
        const auto bytes = encodePgm(*model->state().qr);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The order of the two -S options matters: the first turns every symbology off, the second
    // turns QR codes back on. `--raw` leaves out the type prefix, so the output can be compared
    // with the plain text.
    const auto decoded = runProgram({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path.string()}, 30);
    std::filesystem::remove(path);
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.output, *model->state().invitation + "\n");
}

TEST_F(PairingTest, WithoutAnIdentityNothingOpens) {
    // The failure has to be set before `make()`, because the model built there is the one that
    // must find no identity.
    keychain->failReads(5);
    make();
    model->openPairing();
    EXPECT_EQ(model->state().status, "Orvia identity is unavailable.");
    EXPECT_FALSE(model->state().invitation);
    // The topic's own invitation is checked besides the published state, so that neither holds one
    // the other does not show.
    EXPECT_FALSE(Access::topic<Pairing>(*model).invitation());
}

// Follows one enrolment through: the token is accepted, the name is published for the user, and
// the phone hears nothing until `approveEnrollment()`. Only then is the record stored, `enrolled`
// sent and the invitation withdrawn.
TEST_F(PairingTest, ApprovedEnrolmentPairsThePhone) {
    model->openPairing();
    auto phone = enroll(shownInvitation().token, "Ann\u2019s iPhone");
    EXPECT_EQ(model->state().pendingName, "Ann\u2019s iPhone");
    EXPECT_TRUE(sent(phone).empty());
    // Waiting for the user outlasts the authentication limit.
    advance(13);
    EXPECT_TRUE(isOpen(phone));

    model->approveEnrollment();
    // Approval is not complete when the call returns. `settle()` runs the queued work, so the
    // checks on the reply and on the stored list must come after it.
    settle();
    const auto enrolled = sentOfKind(phone, MessageKind::enrolled);
    ASSERT_EQ(enrolled.size(), 1u);
    EXPECT_EQ(enrolled[0].decode<Hello>(), Hello::named("Test Mac"));
    EXPECT_TRUE(isOpen(phone));
    EXPECT_TRUE(Access::approved(*model).contains(phone.channel->id()));

    // The pin in the record is that of the connection; the enrolment supplied just the token and
    // the name. The typographic apostrophe must survive the message, the state and the keychain
    // unchanged.
    const PeerRecord added(unpairedPin, "Ann\u2019s iPhone", "", 47470);
    EXPECT_EQ(model->state().peers.back(), added);
    EXPECT_EQ(storedPeers(), model->state().peers);
    EXPECT_EQ(model->state().status, "Paired with Ann\u2019s iPhone");
    EXPECT_FALSE(model->state().pendingName || model->state().invitation || model->state().qr);
    EXPECT_FALSE(Access::topic<Pairing>(*model).invitation() || Access::topic<Pairing>(*model).pending());
    // The new pin is trusted on both ports; enrolment is closed at once.
    EXPECT_TRUE(transport->listener(videoPort)->trusts(unpairedPin));
    // A third pin is needed here: `unpairedPin` is paired by now, so its being trusted would no
    // longer tell whether unknown phones are still admitted.
    EXPECT_FALSE(transport->listener(controlPort)->trusts(std::string(64, 'd')));

    // The enrolling channel cannot become the controller.
    deliverValue(phone, MessageKind::hello, helloNamed("Ann"));
    // Approval put this channel among the approved ones, so a `hello` on it counts as a second
    // authentication. To take control the phone needs another connection.
    EXPECT_EQ(closeReason(phone), "Session is already authenticated");
}

TEST_F(PairingTest, EnrolmentsThatAreRefused) {
    // Each case gives the token that the phone presents.
    const std::vector<std::pair<const char*, std::function<std::string()>>> cases{
        {"no invitation", [] { return std::string(44, 'A'); }},
        {"wrong token",
         [this] {
             model->openPairing();
             auto token = shownInvitation().token;
             // Changes one character and keeps the length, and the result differs whatever the
             // token was: a leading "A" becomes "B", and any other first character becomes "A".
             token[0] = token[0] == 'A' ? 'B' : 'A';
             return token;
         }},
        {"expired, not yet cancelled by the clock",
         [this] {
             model->openPairing();
             auto token = shownInvitation().token;
             // The step lands exactly on `expires`. The token was right a moment earlier, so the
             // refusal rests on the time alone.
             clocks.stepWall(300);
             return token;
         }},
        {"old invitation replaced",
         [this] {
             model->openPairing();
             auto token = shownInvitation().token;
             // Opening again replaces the token at once, although the first invitation had not
             // expired. A phone that scanned the earlier code must scan the new one.
             model->openPairing();
             return token;
         }},
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        // A new model for each case, made before `arrange` runs. Otherwise an invitation left open
        // by one case would still stand in the next.
        make();
        // `connect()` yields a channel even where the listener would trust no unknown pin, as with
        // no invitation or an expired one. That lets the test reach the token check behind the
        // port's own check.
        auto phone = enroll(arrange());
        // Fatal, because the next line indexes the first failure and an empty list would be read
        // out of bounds.
        ASSERT_EQ(failures(phone).size(), 1u);
        EXPECT_EQ(failures(phone)[0], Failure(invalidOrBusy));
        EXPECT_EQ(closeReason(phone), invalidOrBusy);
        EXPECT_FALSE(Access::topic<Pairing>(*model).pending());
        EXPECT_FALSE(model->state().pendingName);
    }
}

TEST_F(PairingTest, OneEnrolmentWaitsAtATime) {
    model->openPairing();
    const auto token = shownInvitation().token;
    auto first = enroll(token, "First");
    // The second phone has its own pin and the right token, so what refuses it is the place
    // already taken by the first.
    auto second = enroll(token, "Second", std::string(64, 'd'));
    EXPECT_EQ(failures(second), std::vector<Failure>{Failure(invalidOrBusy)});
    EXPECT_EQ(model->state().pendingName, "First");
    EXPECT_TRUE(isOpen(first));

    // The controller's own channel is refused too; an undecodable body
    // fails with the decoder's text.
    auto controller = connectController();
    deliverValue(controller, MessageKind::enroll, Enrollment{token, "Controller"});
    EXPECT_EQ(closeReason(controller), invalidOrBusy);
    auto garbled = connect(false, std::string(64, 'e'));
    // The token is a number where a string belongs, so the body fails to decode before any token
    // is compared. The decoder's wording is not fixed by the test, just that it is neither empty
    // nor the usual refusal.
    deliver(garbled, MessageKind::enroll, toBytes("{\"token\":1}"));
    ASSERT_TRUE(closeReason(garbled));
    EXPECT_NE(*closeReason(garbled), invalidOrBusy);
    EXPECT_FALSE(closeReason(garbled)->empty());

    // The waiting channel closes: the invitation stays, and the same phone
    // may answer it again with the same token.
    first.channel->close("Disconnected");
    settle();
    EXPECT_FALSE(model->state().pendingName);
    EXPECT_TRUE(model->state().invitation);
    // A dropped connection frees the waiting place but does not use up the token. Without that, a
    // short network loss would force the user to open pairing again.
    auto again = enroll(token, "First again");
    EXPECT_EQ(model->state().pendingName, "First again");
    EXPECT_TRUE(isOpen(again));

    // A new invitation replaces the open one and drops the waiting phone.
    model->openPairing();
    settle();
    EXPECT_EQ(closeReason(again), "Pairing cancelled");
    EXPECT_FALSE(model->state().pendingName);
    EXPECT_NE(shownInvitation().token, token);
}

TEST_F(PairingTest, ApprovalWithoutAValidEnrolmentCancelsPairing) {
    // The waiting channel closed before the user approved.
    model->openPairing();
    auto phone = enroll(shownInvitation().token);
    phone.channel->close("Disconnected");
    settle();
    // With no phone waiting, approval does not leave the invitation open for the next one: it
    // cancels pairing and puts the idle status back.
    model->approveEnrollment();
    settle();
    EXPECT_FALSE(model->state().invitation);
    EXPECT_EQ(model->state().status, "Ready for your iPhone");
    EXPECT_EQ(storedPeers().size(), 2u);

    // The invitation expired while the phone waited.
    model->openPairing();
    auto late = enroll(shownInvitation().token);
    clocks.stepWall(300);
    // Expiry is checked again at approval, not just when the enrolment arrives. The token was
    // valid when this phone sent it, yet 300 seconds later the approval pairs nothing and closes
    // the waiting channel.
    model->approveEnrollment();
    settle();
    EXPECT_EQ(closeReason(late), "Pairing cancelled");
    EXPECT_TRUE(sentOfKind(late, MessageKind::enrolled).empty());
    EXPECT_EQ(storedPeers().size(), 2u);
}

TEST_F(PairingTest, PairingAKnownPhoneAgainReplacesItsRecord) {
    model->openPairing();
    auto phone = enroll(shownInvitation().token, "Renamed", pairedPin);
    model->approveEnrollment();
    settle();
    // Records are matched by pin, not by name, so the list stays at two instead of gaining a
    // duplicate. The new record stands last, as an added one does.
    const std::vector<PeerRecord> expected{PeerRecord(otherPairedPin, "Phone b", "", 0),
                                           PeerRecord(pairedPin, "Renamed", "", 47470)};
    EXPECT_EQ(model->state().peers, expected);
    EXPECT_EQ(storedPeers(), expected);
}

TEST_F(PairingTest, LongPhoneNamesAreCutWhereShownAndStoredButNotInTheStatus) {
    std::string name;
    for (int i = 0; i < 300; ++i) name += (i % 2 != 0) ? "e\u0301" : "x";  // 300 characters, 450 code points
    model->openPairing();
    enroll(shownInvitation().token, name);
    // The limit counts characters, not code points. The first 128 characters hold 64 "x" and 64
    // accented "e", which is 192 code points. A cut at 128 code points would take 42 pairs (126),
    // then "x" and "e", and lose the last accent.
    const auto cut = unicode::prefixCharacters(name, 128);
    EXPECT_EQ(model->state().pendingName, cut);
    model->approveEnrollment();
    settle();
    EXPECT_EQ(storedPeers().back().name, cut);
    EXPECT_EQ(model->state().status, "Paired with " + name);
}

TEST_F(PairingTest, FailedKeychainWriteAtApprovalCancelsPairing) {
    model->openPairing();
    auto phone = enroll(shownInvitation().token);
    // Set after the enrolment, so the write that fails is the one made by the approval.
    keychain->failWrites(28);
    model->approveEnrollment();
    settle();
    // The state must not run ahead of storage: a record that could not be written is not shown as
    // paired, and the phone gets no `enrolled` that would make it believe otherwise.
    EXPECT_EQ(model->state().peers.size(), 2u);
    EXPECT_EQ(closeReason(phone), "Pairing cancelled");
    EXPECT_TRUE(sentOfKind(phone, MessageKind::enrolled).empty());
    EXPECT_FALSE(model->state().invitation);
    // The keychain's error is shown; cancelling does not overwrite it.
    EXPECT_EQ(model->state().status, "Keychain write failed (28).");
}

TEST_F(PairingTest, CancellingWhileAPhoneIsConnectedLeavesTheStatus) {
    connectController();
    model->openPairing();
    model->cancelPairing();
    // Without a connected phone, cancelling sets "Ready for your iPhone". With a controller
    // present that would be wrong, so the text stays while the invitation and the port's trust go.
    EXPECT_EQ(model->state().status, "Pairing open for five minutes");
    EXPECT_FALSE(model->state().invitation);
    EXPECT_FALSE(transport->listener(controlPort)->trusts(unpairedPin));
}

TEST_F(PairingTest, RemovingTheControllersPhoneRevokesEveryChannelOfIt) {
    auto controller = sayHello(helloNamed("Phone"));
    auto media = attachVideo(welcomeOf(controller)->session);
    // This channel never sent a `hello`, so the removal can find it by the pin of its connection
    // but not among the approved channels.
    auto spare = connect(false, pairedPin);    // still authenticating
    auto other = connect(false, otherPairedPin);  // another phone
    services.offers->fileLibrary.peers = {pairedPin, otherPairedPin};
    // Pairing is opened first so that the last check can show the removal closing it.
    model->openPairing();

    model->removePeer(pairedPin);
    settle();
    const Failure revoked(removedText, Failure::Code::revoked);
    EXPECT_EQ(failures(controller), std::vector<Failure>{revoked});
    EXPECT_EQ(closeReason(controller), removedText);
    EXPECT_EQ(closeReason(media), removedText);
    EXPECT_EQ(failures(spare), std::vector<Failure>{revoked});
    EXPECT_EQ(closeReason(spare), removedText);
    EXPECT_TRUE(isOpen(other));
    EXPECT_EQ(model->state().status, removedText);

    EXPECT_EQ(storedPeers(), std::vector<PeerRecord>{PeerRecord(otherPairedPin, "Phone b", "", 0)});
    EXPECT_EQ(services.offers->fileLibrary.peers, std::set<std::string>{otherPairedPin});
    EXPECT_FALSE(transport->listener(controlPort)->trusts(pairedPin));
    // The open invitation no longer admits unknown phones.
    EXPECT_FALSE(transport->listener(controlPort)->trusts(unpairedPin));
}

TEST_F(PairingTest, RemovingAPhoneWhoseHelloIsInProgressDropsIt) {
    auto phone = connect(false, pairedPin);
    // Sets by hand the state in which a `hello` has been received but not yet admitted, so that
    // the removal falls in between.
    Access::session(*model).admission = phone.channel->id();
    model->removePeer(pairedPin);
    settle();
    // The removal has to clear this as well as close the channel, or the admission would go on
    // naming a channel that is gone.
    EXPECT_FALSE(Access::session(*model).admission);
    EXPECT_EQ(failures(phone), std::vector<Failure>{Failure(removedText, Failure::Code::revoked)});
}

TEST_F(PairingTest, FailedKeychainWriteAtRemovalChangesNothingButFileAccess) {
    auto controller = sayHello(helloNamed("Phone"));
    services.offers->fileLibrary.peers = {pairedPin};
    keychain->failWrites(13);
    model->removePeer(pairedPin);
    settle();
    EXPECT_EQ(model->state().status, "Keychain write failed (13).");
    EXPECT_EQ(model->state().peers.size(), 2u);
    EXPECT_TRUE(isOpen(controller));
    EXPECT_TRUE(isController(controller));
    EXPECT_TRUE(transport->listener(controlPort)->trusts(pairedPin));
    // File access is withdrawn even though the write failed. The record, the open channels and the
    // port's trust depend on the write, so the phone stays paired and connected but without files.
    EXPECT_TRUE(services.offers->fileLibrary.peers.empty());
}

TEST_F(PairingTest, RemovingAnUnpairedPinStillRevokesAndRewrites) {
    services.offers->fileLibrary.peers = {unpairedPin};
    const int writes = keychain->writeCount();
    model->removePeer(unpairedPin);
    settle();
    // Compared with the count taken before, since the fixture may have written already. An unknown
    // pin does not short-cut the removal: the unchanged list is written once more.
    EXPECT_EQ(keychain->writeCount(), writes + 1);
    EXPECT_EQ(storedPeers().size(), 2u);
    EXPECT_TRUE(services.offers->fileLibrary.peers.empty());
}

// The Mac's name travels in the invitation, which the phone refuses above
// 128 characters: a longer name is cut, and a missing one is "Mac".
class InvitationNameTest : public PairingTest {
protected:
    void makeNamed(std::optional<std::string> name) {
        // The name must be in place before `make()` builds the model. `nullopt` stands for a host
        // without a name, which is a different case from a long one.
        hostDisplayName = std::move(name);
        make();
    }
};

TEST_F(InvitationNameTest, LongHostNameIsCutSoThatThePhoneAcceptsTheInvitation) {
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\u00e9";  // 200 characters
    makeNamed(name);
    model->openPairing();
    const auto invitation = shownInvitation();
    EXPECT_EQ(invitation.name, unicode::prefixCharacters(name, 128));
    EXPECT_EQ(unicode::characterCount(invitation.name), 128u);

    auto phone = enroll(invitation.token);
    model->approveEnrollment();
    settle();
    // The `enrolled` reply carries the same cut name as the invitation, so the phone sees one name
    // for the host throughout.
    EXPECT_EQ(sentOfKind(phone, MessageKind::enrolled)[0].decode<Hello>().name, invitation.name);
}

TEST_F(InvitationNameTest, MissingHostNameIsMac) {
    makeNamed(std::nullopt);
    model->openPairing();
    EXPECT_EQ(shownInvitation().name, "Mac");
}

}  // namespace
}  // namespace orvia::testing
