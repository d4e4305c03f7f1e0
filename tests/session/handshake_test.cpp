// The handshake: who may say `hello`, what the completion records, and the
// `welcome` with the session's tokens.
#include "base/unicode.hpp"
#include "core/identity/vault.hpp"
#include "tests/session/session_fixture.hpp"

namespace orvia::testing {
namespace {

const std::string busyText = "Another iPhone is controlling this Mac. Disconnect it on the Mac first.";

class HandshakeTest : public SessionFixture {
protected:
    // Reads through a new vault on the same fake keychain, so a check sees what was really written
    // and not the model's own copy in its state.
    std::vector<PeerRecord> storedPeers() const { return Vault(keychain, keychainService).peers(); }
};

TEST_F(HandshakeTest, HelloMakesTheControllerAndIssuesTheTokens) {
    Hello hello = helloNamed("Ann\u2019s iPhone", true);
    hello.utilityVersion = 1;
    hello.supportsUtilityUpdates = true;
    auto phone = sayHello(hello);

    const auto welcome = welcomeOf(phone);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->utilityVersion, 1);
    EXPECT_EQ(welcome->videoPort, videoPort);
    EXPECT_TRUE(welcome->canControl);
    // The loop below dereferences both optional tokens, so the test must stop here if either is
    // missing.
    ASSERT_TRUE(welcome->resumeToken && welcome->fileToken);
    for (const auto& token : {welcome->session, *welcome->resumeToken, *welcome->fileToken}) {
        EXPECT_EQ(token.size(), 44u);
    }
    EXPECT_NE(welcome->session, *welcome->fileToken);
    EXPECT_NE(welcome->session, *welcome->resumeToken);

    EXPECT_TRUE(isController(phone));
    EXPECT_TRUE(Access::approved(*model).contains(phone.channel->id()));
    // The admission exists only while a `hello` is being worked on; once the controller is set it
    // must be empty again.
    EXPECT_FALSE(Access::session(*model).admission);
    EXPECT_EQ(Access::session(*model).sessionToken, welcome->session);
    EXPECT_EQ(Access::topic<FileChannel>(*model).token(), welcome->fileToken);
    EXPECT_EQ(Access::session(*model).resumeToken, welcome->resumeToken);
    ASSERT_TRUE(Access::session(*model).handoffLease);
    EXPECT_EQ(Access::session(*model).handoffLease->pin(), pairedPin);
    EXPECT_EQ(Access::session(*model).handoffLease->resumeToken(), *welcome->resumeToken);
    EXPECT_TRUE(Access::topic<Controls>(*model).enabled());
    EXPECT_TRUE(Access::topic<Controls>(*model).updatesEnabled());
    EXPECT_TRUE(services.journal->contains("utilities.startObserving"));
    EXPECT_EQ(model->state().connectedName, "Ann\u2019s iPhone");
    EXPECT_EQ(model->state().status, "Connected to Ann\u2019s iPhone");

    // The session token serves one video attach.
    auto media = attachVideo(welcome->session);
    EXPECT_TRUE(isMedia(media));
    // Attaching uses the token up: the field is emptied, so the same token cannot attach a second
    // channel.
    EXPECT_FALSE(Access::session(*model).sessionToken);
}

TEST_F(HandshakeTest, FrameRateAndCodecFollowThePhone) {
    struct Case {
        std::optional<std::int64_t> requested;
        std::int64_t rate;
    };
    // No request gives 60; anything else is held between 1 and 120. So 0 and -5 become 1, 240
    // becomes 120, and 90 passes unchanged.
    for (const auto& c : std::vector<Case>{{std::nullopt, 60}, {0, 1}, {-5, 1}, {240, 120}, {90, 90}}) {
        Hello hello = helloNamed("Phone");
        hello.maximumFramesPerSecond = c.requested;
        // Each turn is a new `hello` from the same phone, which takes over the session of the turn
        // before, so no turn needs a new model.
        sayHello(hello);
        EXPECT_EQ(Access::topic<ScreenSession>(*model).receiverFrameRate(), c.rate) << c.requested.value_or(-1);
    }
    using Codecs = std::optional<std::vector<VideoCodec>>;
    struct CodecCase {
        Codecs offered;
        VideoCodec chosen;
    };
    // HEVC wins whenever it is offered, even when listed after H.264; the phone's order does not
    // count. A phone that sends no list gets H.264.
    for (const auto& c : std::vector<CodecCase>{{Codecs({VideoCodec::h264, VideoCodec::hevc}), VideoCodec::hevc},
                                                {Codecs({VideoCodec::hevc}), VideoCodec::hevc},
                                                {Codecs({VideoCodec::h264}), VideoCodec::h264},
                                                {std::nullopt, VideoCodec::h264}}) {
        Hello hello = helloNamed("Phone");
        hello.supportedVideoCodecs = c.offered;
        sayHello(hello);
        EXPECT_EQ(Access::topic<ScreenSession>(*model).receiverCodec(), c.chosen);
    }
}

TEST_F(HandshakeTest, WhatThePhoneAnnouncesDecidesControlsAndHandoff) {
    // Controls version 2 is not spoken: no version in `welcome`, and
    // Controls requests are refused.
    Hello hello = helloNamed("Phone", true);
    hello.utilityVersion = 2;
    hello.supportsUtilityUpdates = true;
    auto phone = sayHello(hello);
    EXPECT_FALSE(welcomeOf(phone)->utilityVersion);
    EXPECT_FALSE(Access::topic<Controls>(*model).updatesEnabled());
    EXPECT_FALSE(services.journal->contains("utilities.startObserving"));
    deliver(phone, MessageKind::utility, toBytes("{}"));
    // The refusal ends the whole channel, not just the one request.
    EXPECT_EQ(closeReason(phone), "Update both Orvia apps to use Controls.");

    // A connection for Controls only gets no resume token and no lease.
    hello.utilityOnly = true;
    // The other fields of `hello` are kept, so the missing resume token comes from `utilityOnly`
    // alone.
    auto controlsOnly = sayHello(hello);
    EXPECT_FALSE(welcomeOf(controlsOnly)->resumeToken);
    EXPECT_FALSE(Access::session(*model).resumeToken || Access::session(*model).handoffLease);

    // Without the permission the phone may not control the Mac.
    permissions->accessibility = false;
    // The `hello` is still answered with a `welcome`; only its `canControl` flag tells the phone
    // that input will not work.
    EXPECT_FALSE(welcomeOf(sayHello(helloNamed("Phone")))->canControl);
}

TEST_F(HandshakeTest, TheStoredNameFollowsThePhone) {
    struct Case {
        std::string sent;
        std::string stored;
    };
    std::string longName;
    // The letter takes two bytes in UTF-8, so a limit that counted bytes would show: 200
    // characters are 400 bytes, and the 128 that stay are 256 bytes.
    for (int i = 0; i < 200; ++i) longName += "\u00fc";
    // A name of blanks alone falls back to "iPhone", outer white space is trimmed, and a long name
    // is cut to 128 characters.
    const std::vector<Case> cases{{"   ", "iPhone"},
                                  {"  Ann\u2019s iPhone \n", "Ann\u2019s iPhone"},
                                  {longName, unicode::prefixCharacters(longName, 128)}};
    for (const auto& c : cases) {
        sayHello(helloNamed(c.sent));
        // The name lives in three places that must agree: the connected name, the record in the
        // keychain and the peer list in the state.
        EXPECT_EQ(model->state().connectedName, c.stored);
        EXPECT_EQ(storedPeers()[0].name, c.stored);
        EXPECT_EQ(model->state().peers[0].name, c.stored);
    }
    // The same name again writes nothing.
    const int writes = keychain->writeCount();
    // The phone sends all 200 characters again while the record holds 128. No write follows, so
    // the comparison must use the shortened name.
    sayHello(helloNamed(cases.back().sent));
    EXPECT_EQ(keychain->writeCount(), writes);
}

TEST_F(HandshakeTest, RenamingKeepsTheRecordsPlaceAndFields) {
    // The phone that will connect comes second and has values of its own in the remaining fields,
    // so a rename that moved the record or rebuilt it from defaults would fail the comparison.
    std::vector<PeerRecord> peers{PeerRecord(otherPairedPin, "Other", "", 0), PeerRecord(pairedPin, "Old", "10.0.0.2", 9)};
    peers[1].requiresPairing = false;
    Vault(keychain, keychainService).setPeers(peers);
    // The peers were written behind the model's back, so a new model is built to read them.
    make();
    sayHello(helloNamed("New"));
    peers[1].name = "New";
    EXPECT_EQ(storedPeers(), peers);
    EXPECT_EQ(model->state().peers, peers);
}

TEST_F(HandshakeTest, FailedRenameRefusesTheHello) {
    // The new name is stored before the session is granted, so a failing write stops the `hello`;
    // its number comes back in the failure text.
    keychain->failWrites(28);
    auto phone = sayHello(helloNamed("New name"));
    EXPECT_EQ(failures(phone), std::vector<Failure>{Failure("Keychain write failed (28).")});
    // Nothing may be left half made: no controller, no open admission and no session token.
    EXPECT_FALSE(Access::session(*model).controller);
    EXPECT_FALSE(Access::session(*model).admission);
    EXPECT_FALSE(Access::session(*model).sessionToken);
}

TEST_F(HandshakeTest, AnotherPhoneIsBusyWhileTheSessionContinues) {
    auto first = sayHello(helloNamed("First"));
    auto second = sayHello(helloNamed("Second"), otherPairedPin);
    EXPECT_EQ(failures(second), std::vector<Failure>{Failure(busyText, Failure::Code::busy)});
    EXPECT_EQ(closeReason(second), busyText);
    // The refused phone must not disturb the running session: the first channel stays open, keeps
    // its role and is sent no failure.
    EXPECT_TRUE(isOpen(first));
    EXPECT_TRUE(isController(first));
    EXPECT_TRUE(failures(first).empty());

    // Another phone's file channel blocks a new controller too.
    deliver(first, MessageKind::stop);
    auto share = connect(true, pairedPin);
    deliver(share, MessageKind::shareHello);
    auto third = sayHello(helloNamed("Third"), otherPairedPin);
    EXPECT_EQ(failures(third), std::vector<Failure>{Failure(busyText, Failure::Code::busy)});
}

TEST_F(HandshakeTest, TheSamePhoneTakesOverItsOwnSession) {
    auto old = sayHello(helloNamed("Phone", true));
    const auto first = *welcomeOf(old);
    auto oldMedia = attachVideo(first.session);
    // Cleared so that a "capture.stop" found below can only come from the takeover.
    services.journal->clear();

    auto fresh = sayHello(helloNamed("Phone", true));
    ASSERT_EQ(failures(old).size(), 1u);
    EXPECT_EQ(failures(old)[0].code, Failure::Code::stopped);
    // The old control channel and its media channel both close with the text of the failure that
    // the old controller was sent.
    EXPECT_EQ(closeReason(old), failures(old)[0].message);
    EXPECT_EQ(closeReason(oldMedia), failures(old)[0].message);
    // The new session begins once the old capture has stopped.
    EXPECT_TRUE(services.journal->contains("capture.stop"));
    const auto second = welcomeOf(fresh);
    ASSERT_TRUE(second);
    // All three tokens are issued anew, so none of the old session's tokens carries over into the
    // new one.
    EXPECT_NE(second->session, first.session);
    EXPECT_NE(second->fileToken, first.fileToken);
    EXPECT_NE(second->resumeToken, first.resumeToken);
    EXPECT_TRUE(isController(fresh));
    EXPECT_EQ(model->state().status, "Connected to Phone");
}

TEST_F(HandshakeTest, TwoHellosOfOnePhoneAtOnceAdmitOnlyTheFirst) {
    auto first = connect(false, pairedPin);
    auto second = connect(false, pairedPin);
    const auto body = json::encodeBytes(helloNamed("Phone"));
    // The frames are handed over without `deliver`, which would settle after the first. The second
    // `hello` has to arrive while the first is still being admitted; after it, the same phone
    // would take over instead of being told it is busy.
    first.connection->deliverFrames({WireMessage(MessageKind::hello, body)});
    second.connection->deliverFrames({WireMessage(MessageKind::hello, body)});
    settle();
    EXPECT_TRUE(isController(first));
    EXPECT_EQ(failures(second), std::vector<Failure>{Failure(busyText, Failure::Code::busy)});
}

TEST_F(HandshakeTest, AHelloWhoseChannelClosesEarlyCompletesNothing) {
    auto phone = connect(false, pairedPin);
    phone.connection->deliverFrames({WireMessage(MessageKind::hello, json::encodeBytes(helloNamed("Phone")))});
    // The close comes before anything has settled, so the `hello` is still on its way when its
    // channel goes. It must then neither send a `welcome` nor leave an admission behind.
    phone.channel->close("Disconnected");
    settle();
    EXPECT_TRUE(sentOfKind(phone, MessageKind::welcome).empty());
    EXPECT_FALSE(Access::session(*model).controller);
    EXPECT_FALSE(Access::session(*model).admission);
}

TEST_F(HandshakeTest, HellosThatAreRefused) {
    // On the controller's own channel.
    auto phone = sayHello(helloNamed("Phone"));
    // Taking over needs a new channel. A second `hello` on the channel that already controls is
    // answered with a failure.
    deliverValue(phone, MessageKind::hello, helloNamed("Phone"));
    EXPECT_EQ(failures(phone), std::vector<Failure>{Failure("Session is already authenticated")});

    // A body that is no `Hello`: the decoder's text, no code.
    auto garbled = connect(false, pairedPin);
    // The JSON itself is well formed; the codec name is what the decoder does not know, so one bad
    // list entry refuses the whole body.
    deliver(garbled, MessageKind::hello, toBytes(R"({"name":"x","supportedVideoCodecs":["vp9"]})"));
    ASSERT_EQ(failures(garbled).size(), 1u);
    EXPECT_FALSE(failures(garbled)[0].code);
    // The decoder's wording is left open; the check only rules out that the `hello` was refused
    // for the other reason.
    EXPECT_NE(failures(garbled)[0].message, "Session is already authenticated");
}

}  // namespace
}  // namespace orvia::testing
