/*
 * Pins down the JSON form and the construction rules of the records that peers exchange or store.
 * Tables of bodies state which ones decode, and round trips check that encoding and decoding
 * agree. A recurring split runs through the tests: constructors normalise names, while decoding
 * keeps the received text as it is. The later tests cover matching a discovered Mac to a stored
 * peer and choosing a stream rate.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/body_cases.hpp"
#include "core/json/json.hpp"
#include "core/records/discovered_mac.hpp"
#include "core/records/failure.hpp"
#include "core/records/handshake.hpp"
#include "core/records/peer_record.hpp"
#include "tests/test_text.hpp"

namespace orvia {
namespace {

using testing::BodyCase;

// Three emoji joined by two zero-width joiners: 4 + 3 + 4 + 3 + 4 = 18 bytes that must be cut or
// kept as one unit.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one character

TEST(HelloRecord, Bodies) {
    // The flag says whether the body decodes. Just the name is required; null stands for absent in
    // optional fields but not in the name. Unknown keys are ignored, yet one unknown codec in the
    // list rejects the whole body.
    testing::expectDecoding<Hello>({
        {R"({"name":"Phone"})", true},
        {R"({"name":"Phone","utilityVersion":null,"supportedVideoCodecs":null})", true},
        {R"({"name":"Phone","supportedVideoCodecs":[]})", true},
        {R"({"name":"Phone","somethingNew":{"a":1}})", true},
        {R"({"supportsUtilityUpdates":true})", false},
        {R"({"name":null})", false},
        {R"({"name":7})", false},
        {R"({"name":"Phone","supportedVideoCodecs":["h264","av1"]})", false},
        {R"({"name":"Phone","supportedVideoCodecs":"h264"})", false},
        {R"({"name":"Phone","maximumFramesPerSecond":59.5})", false},
        {R"({"name":"Phone","supportsSessionHandoff":"yes"})", false},
        {R"({"name":"Phone","utilityOnly":1})", false},
        {R"(["Phone"])", false},
    });
}

TEST(HelloRecord, DecodesEveryField) {
    const auto hello = json::decode<Hello>(
        R"({"supportsUtilityUpdates":true,"utilityVersion":3,"utilityOnly":false,"name":"Phone",)"
        R"("maximumFramesPerSecond":120,"supportedVideoCodecs":["hevc","h264"],"supportsSessionHandoff":true})");
    // The constructor takes its arguments by position, in the same order as the keys of the body
    // above, so swapping two booleans would compile and show up just in this comparison.
    const Hello expected(true, 3, false, "Phone", 120, std::vector{VideoCodec::hevc, VideoCodec::h264}, true);
    EXPECT_EQ(hello, expected);
    EXPECT_EQ(json::decode<Hello>(json::encode(expected)), expected);
}

TEST(HelloRecord, ConstructorCutsTheNameAndDecodingDoesNot) {
    const std::string longName = repeated("n", 200);
    // Construction cuts 200 letters to 128, but a decoded name keeps its full 200. Code that needs
    // a bounded name can't rely on decoding for it.
    EXPECT_EQ(Hello::named(longName).name, repeated("n", 128));
    EXPECT_EQ(json::decode<Hello>(R"({"name":")" + longName + "\"}").name, longName);
    // Never cut inside a character: an emoji family after 127 letters stays whole.
    EXPECT_EQ(Hello::named(repeated("a", 127) + family + "b").name, repeated("a", 127) + family);
}

TEST(HelloRecord, NamedHelloWritesOnlyTheName) {
    // Absent optional fields are left out of the output, not written as null.
    EXPECT_EQ(json::encode(Hello::named("Mac")), R"({"name":"Mac"})");
}

TEST(EnrollmentRecord, BodiesAndNameCut) {
    testing::expectDecoding<Enrollment>({
        {R"({"token":"abc","name":"Phone"})", true},
        {R"({"token":"abc","name":"Phone","extra":true})", true},
        {R"({"name":"Phone"})", false},
        {R"({"token":"abc"})", false},
        {R"({"token":1,"name":"Phone"})", false},
    });
    const std::string longName = repeated("\xC3\xA9", 200);  // 200 two-byte characters
    // The limit counts characters, not bytes: 128 of these take 256 bytes, and a byte limit of 128
    // would have left 64.
    EXPECT_EQ(Enrollment("t", longName).name, repeated("\xC3\xA9", 128));
    EXPECT_EQ(json::decode<Enrollment>(json::encode(Enrollment("t", "x"))), Enrollment("t", "x"));
    EXPECT_EQ(json::decode<Enrollment>(R"({"token":"t","name":")" + longName + "\"}").name, longName);
}

TEST(WelcomeRecord, Bodies) {
    // The port must fit in 16 bits, so 65536 and -1 are both refused. Session, port and canControl
    // are required, and a string "true" does not pass for a boolean. The tokens and the version
    // may be missing.
    testing::expectDecoding<Welcome>({
        {R"({"session":"s","videoPort":47471,"canControl":true})", true},
        {R"({"session":"s","videoPort":47471,"canControl":false,"resumeToken":"r","fileToken":"f",)"
         R"("utilityVersion":2,"other":0})",
         true},
        {R"({"session":"s","videoPort":47471,"canControl":true,"resumeToken":null})", true},
        {R"({"videoPort":47471,"canControl":true})", false},
        {R"({"session":"s","canControl":true})", false},
        {R"({"session":"s","videoPort":47471})", false},
        {R"({"session":"s","videoPort":65536,"canControl":true})", false},
        {R"({"session":"s","videoPort":-1,"canControl":true})", false},
        {R"({"session":"s","videoPort":47471,"canControl":"true"})", false},
        {R"({"session":"s","videoPort":47471,"canControl":true,"fileToken":5})", false},
    });
}

TEST(WelcomeRecord, LeavesAbsentTokensOut) {
    Welcome welcome;
    welcome.session = "s";
    welcome.videoPort = 47471;
    welcome.canControl = true;
    EXPECT_EQ(json::toValue(welcome), json::parse(R"({"session":"s","videoPort":47471,"canControl":true})"));
    welcome.resumeToken = "r";
    welcome.utilityVersion = 1;
    // The file token is still unset here, so the round trip covers present and absent optional
    // fields together.
    EXPECT_EQ(json::decode<Welcome>(json::encode(welcome)), welcome);
}

TEST(SmallHandshakeRecords, Bodies) {
    testing::expectDecoding<SessionResume>({
        {R"({"token":"r"})", true},
        {R"({"token":"r","x":1})", true},
        {R"({})", false},
        {R"({"token":null})", false},
        {R"({"token":["r"]})", false},
    });
    testing::expectDecoding<PermissionState>({
        {R"({"canControl":false})", true},
        {R"({"canControl":true,"x":1})", true},
        {R"({})", false},
        {R"({"canControl":0})", false},
    });
    // The key must be "session": a body with "token" fails although its value has the right type,
    // and so does a bare string without an object around it.
    testing::expectDecoding<VideoAttachment>({
        {R"({"session":"tok"})", true},
        {R"({"session":"tok","x":1})", true},
        {R"({})", false},
        {R"({"token":"tok"})", false},
        {R"({"session":true})", false},
        {R"("tok")", false},
    });
    EXPECT_EQ(json::encode(PermissionState{true}), R"({"canControl":true})");
}

TEST(FailureRecord, Bodies) {
    // The code is a closed, case-sensitive set, so "Busy" and "gone" fail the whole body instead
    // of being read as no code. A null code or request id counts as absent, but a malformed id is
    // an error.
    testing::expectDecoding<Failure>({
        {R"({"message":"Stopped"})", true},
        {R"({"message":"m","code":"revoked"})", true},
        {R"({"message":"m","code":"stopped"})", true},
        {R"({"message":"m","code":"busy"})", true},
        {R"({"message":"m","code":"sourceUnavailable","requestID":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
         true},
        {R"({"message":"m","code":null,"requestID":null,"x":1})", true},
        {R"({"code":"busy"})", false},
        {R"({"message":"m","code":"Busy"})", false},
        {R"({"message":"m","code":"gone"})", false},
        {R"({"message":"m","code":1})", false},
        {R"({"message":"m","requestID":"not-a-uuid"})", false},
    });
}

TEST(FailureRecord, WritesOnlyWhatIsPresent) {
    const auto bare = json::decode<Failure>(R"({"message":"Disconnected"})");
    EXPECT_FALSE(bare.code);
    EXPECT_FALSE(bare.requestID);
    EXPECT_EQ(json::encode(bare), R"({"message":"Disconnected"})");

    // The id is read in lower case and written in upper case. The round trip below therefore also
    // shows that letter case plays no part in comparing ids.
    const auto id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    const Failure coded("Source unavailable", Failure::Code::sourceUnavailable, id);
    EXPECT_EQ(json::toValue(coded), json::parse(R"({"message":"Source unavailable","code":"sourceUnavailable",)"
                                                R"("requestID":"0F8FAD5B-D9CB-469F-A165-70867728950E"})"));
    EXPECT_EQ(json::decode<Failure>(json::encode(coded)), coded);
}

TEST(PeerRecordTest, BodiesAndStoredList) {
    // An empty host and port 0 are valid values, but both keys must be there. The pairing flag may
    // be missing, though not of another type.
    testing::expectDecoding<PeerRecord>({
        {R"({"pin":"p","name":"n","host":"","port":0})", true},
        {R"({"pin":"p","name":"n","host":"h","port":65535,"requiresPairing":true,"x":1})", true},
        {R"({"name":"n","host":"h","port":1})", false},
        {R"({"pin":"p","host":"h","port":1})", false},
        {R"({"pin":"p","name":"n","port":1})", false},
        {R"({"pin":"p","name":"n","host":"h"})", false},
        {R"({"pin":"p","name":"n","host":"h","port":65536})", false},
        {R"({"pin":"p","name":"n","host":"h","port":1,"requiresPairing":"no"})", false},
    });
    const std::vector<PeerRecord> peers{PeerRecord("a", "Phone", "10.0.0.2", 5000), PeerRecord("b", "Pad", "", 0)};
    EXPECT_EQ(json::decode<std::vector<PeerRecord>>(json::encode(peers)), peers);
    EXPECT_EQ(json::toValue(peers[1]), json::parse(R"({"pin":"b","name":"Pad","host":"","port":0})"));
}

TEST(PeerRecordTest, NameCutAndEquality) {
    const std::string longName = repeated("x", 200);
    const PeerRecord peer("pin", longName, "h", 1);
    EXPECT_EQ(peer.name, repeated("x", 128));
    EXPECT_FALSE(peer.requiresPairing);
    // As with the other records, the 128-character cut belongs to the constructor; a stored name
    // of 200 comes back whole.
    EXPECT_EQ(json::decode<PeerRecord>(R"({"pin":"p","name":")" + longName + R"(","host":"","port":1})").name,
              longName);

    PeerRecord flagged = peer;
    flagged.requiresPairing = false;
    EXPECT_NE(flagged, peer);  // absent equals only absent
    PeerRecord other = flagged;
    EXPECT_EQ(other, flagged);
    other.port = 2;
    EXPECT_NE(other, flagged);
}

TEST(DiscoveredMacTest, PinIsLowerCasedOrDropped) {
    // 16 digits times 4 gives the 64 hex digits a pin must have.
    const std::string upper = repeated("ABCDEF0123456789", 4);
    const DiscoveredMac mac("Orvia-abc", "Studio", upper);
    ASSERT_TRUE(mac.pin);
    EXPECT_EQ(*mac.pin, repeated("abcdef0123456789", 4));
    EXPECT_EQ(mac.id(), *mac.pin);

    // In order: 63 digits, 65 digits, 64 characters with one that isn't hex, and empty. The third
    // has the right length, so only a check of the digits can refuse it.
    for (const std::string& bad : {upper.substr(1), upper + "a", upper.substr(1) + "g", std::string()}) {
        SCOPED_TRACE(bad);
        const DiscoveredMac legacy("Orvia-abc", "Studio", bad);
        EXPECT_FALSE(legacy.pin);
        EXPECT_EQ(legacy.id(), "legacy:Orvia-abc");
    }
    EXPECT_EQ(DiscoveredMac("Orvia-abc", "Studio", std::nullopt).id(), "legacy:Orvia-abc");
}

TEST(DiscoveredMacTest, NameFallsBackToTheServiceName) {
    // A name of nothing but white space counts as missing. The fallback keeps the service name
    // untouched, spaces included, whereas a real name is trimmed as "Studio" shows below.
    EXPECT_EQ(DiscoveredMac(" Svc ", "  \n", std::nullopt).name, " Svc ");
    EXPECT_EQ(DiscoveredMac(" Svc ", std::nullopt, std::nullopt).name, " Svc ");
    EXPECT_EQ(DiscoveredMac("Svc", "\t Studio \n", std::nullopt).name, "Studio");
    EXPECT_EQ(DiscoveredMac("Svc", repeated("m", 130), std::nullopt).name, repeated("m", 128));
    // The service name is not cut, since it serves as the key in legacy ids and in matching.
    EXPECT_EQ(DiscoveredMac(repeated("s", 130), std::nullopt, std::nullopt).serviceName, repeated("s", 130));
}

TEST(DiscoveredMacTest, MatchesByPinElseByServiceName) {
    const std::string pin = repeated("ab", 32);
    const DiscoveredMac pinned("Svc", "Studio", pin);
    EXPECT_TRUE(pinned.matches(PeerRecord(pin, "anything", "", 0)));
    // Once a pin is known it alone decides: this peer carries the service name "Svc" but another
    // pin, and is no match.
    EXPECT_FALSE(pinned.matches(PeerRecord(repeated("cd", 32), "Svc", "", 0)));

    const DiscoveredMac legacy("Svc", "Studio", std::nullopt);
    // Without a pin, the service name is compared with the peer's name, case included. The display
    // name "Studio" does not count.
    EXPECT_TRUE(legacy.matches(PeerRecord("x", "Svc", "", 0)));
    EXPECT_FALSE(legacy.matches(PeerRecord("x", "svc", "", 0)));
    EXPECT_FALSE(legacy.matches(PeerRecord("x", "Studio", "", 0)));

    // The leading space is trimmed on construction, so both sides hold the same name.
    EXPECT_EQ(DiscoveredMac("Svc", "Studio", pin), DiscoveredMac("Svc", " Studio", pin));
    EXPECT_NE(DiscoveredMac("Svc", "Studio", pin), DiscoveredMac("Svc", "Studio", std::nullopt));
}

TEST(StreamRateTest, Negotiate) {
    // The result is the smaller of the two rates, held within 1 to 60: 120 and 120 give 60, 60 and
    // 45 give 45, 0 and 60 give 1. The last case runs the extremes of the 64-bit range through the
    // same steps.
    EXPECT_EQ(StreamRate::negotiate(30, 60), 30);
    EXPECT_EQ(StreamRate::negotiate(120, 120), 60);
    EXPECT_EQ(StreamRate::negotiate(60, 45), 45);
    EXPECT_EQ(StreamRate::negotiate(0, 60), 1);
    EXPECT_EQ(StreamRate::negotiate(60, -5), 1);
    EXPECT_EQ(StreamRate::negotiate(INT64_MIN, INT64_MAX), 1);
}

}  // namespace
}  // namespace orvia
