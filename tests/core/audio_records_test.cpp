/*
 * Pins down how the audio and playback records are built, validated and carried through JSON.
 * Constructors cut long text while decoding keeps what it was given, and decoding a packet does
 * not judge its sample length, which validate does as a separate step. The microphone gate
 * remembers the last accepted sequence and moves on only for a valid, newer packet of its own
 * stream. Tables of bodies go through expectDecoding, which asks whether a body decodes; the round
 * trips beside them compare values.
 */
#include "core/records/audio.hpp"
#include "core/records/playback.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "core/orvia_error.hpp"
#include "tests/core/body_cases.hpp"
#include "tests/test_text.hpp"

namespace orvia {
namespace {

using testing::BodyCase;
using testing::expectDecoding;

const std::string streamText = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// Parsed from the text above, which must therefore come first: constants in one file are
// initialized in the order they are written.
const Uuid streamId = *Uuid::parse(streamText);


TEST(AudioPacketValidation, SampleLengthBoundaries) {
    // Accepted sizes are multiples of 8 from 8 to 7,680 bytes. 12 is refused although it divides
    // by 4, 7,688 is the first multiple past the top, and an empty packet is refused too.
    const std::vector<std::pair<std::size_t, bool>> cases{{0, false},    {6, false},    {8, true},
                                                          {12, false},   {16, true},    {7'672, true},
                                                          {7'680, true}, {7'688, false}, {1'000'000, false}};
    for (const auto& [size, valid] : cases) {
        SCOPED_TRACE(size);
        const AudioPacket packet(streamId, 1, Bytes(size, 0));
        if (valid) {
            EXPECT_NO_THROW(packet.validate());
        } else {
            // Caught by hand because the message matters as well as the type. ADD_FAILURE covers
            // the case where validate returns without throwing.
            try {
                packet.validate();
                ADD_FAILURE() << "accepted";
            } catch (const OrviaError& e) {
                EXPECT_STREQ(e.what(), "Invalid audio packet.");
            }
        }
    }
}

TEST(MicrophoneStreamGateTest, AcceptsOnlyNewerValidPacketsOfItsStream) {
    MicrophoneStreamGate gate(streamId);
    EXPECT_EQ(gate.sequence, 0u);
    // Defaults to 8 bytes, the smallest valid size, so a refusal below comes from the stream or
    // the sequence unless a size is given.
    const auto packet = [](Uuid stream, std::uint64_t sequence, std::size_t bytes = 8) {
        return AudioPacket(stream, sequence, Bytes(bytes, 1));
    };
    // The gate starts at 0 and wants a strictly greater number, so a packet numbered 0 cannot be
    // accepted.
    EXPECT_FALSE(gate.accept(packet(streamId, 0)));
    EXPECT_TRUE(gate.accept(packet(streamId, 1)));
    // Gaps are allowed: 5 may follow 1. After that a repeated 5 and a late 3 are both refused.
    EXPECT_TRUE(gate.accept(packet(streamId, 5)));
    EXPECT_FALSE(gate.accept(packet(streamId, 5)));
    EXPECT_FALSE(gate.accept(packet(streamId, 3)));
    EXPECT_TRUE(gate.accept(packet(streamId, 9)));
    EXPECT_EQ(gate.sequence, 9u);

    EXPECT_FALSE(gate.accept(packet(Uuid::random(), 100)));
    // A foreign stream must not move the sequence. Had this packet stored UINT64_MAX, no later
    // packet of the real stream could be newer.
    EXPECT_FALSE(gate.accept(packet(nilUuid, UINT64_MAX)));
    EXPECT_EQ(gate.sequence, 9u);

    // Newer but invalid packets leave the sequence at 9, so a valid packet numbered 10 is still
    // accepted afterwards.
    EXPECT_FALSE(gate.accept(packet(streamId, 10, 6)));
    EXPECT_FALSE(gate.accept(packet(streamId, 10, 0)));
    EXPECT_EQ(gate.sequence, 9u);
    EXPECT_TRUE(gate.accept(packet(streamId, 10)));

    // The largest sequence is a dead end: nothing compares greater, and the gate does not wrap
    // round to 0.
    EXPECT_TRUE(gate.accept(packet(streamId, UINT64_MAX)));
    EXPECT_FALSE(gate.accept(packet(streamId, UINT64_MAX)));
}

TEST(AudioPacketRecord, DecodeBodies) {
    const std::string prefix = R"({"stream":")" + streamText + "\"";
    // "AA==" is a single byte, a length that validate refuses, yet these bodies decode. A caller
    // that needs usable samples has to validate after decoding. The two long sequences sit on
    // either side of the 64-bit limit.
    expectDecoding<AudioPacket>({
        {"all keys", prefix + R"(,"sequence":1,"samples":"AAAAAAAAAAA=")" + "}", true},
        {"largest sequence", prefix + R"(,"sequence":18446744073709551615,"samples":"AA==")" + "}", true},
        {"unknown key", prefix + R"(,"sequence":1,"samples":"AA==","rate":44100)" + "}", true},
        {"missing stream", R"({"sequence":1,"samples":"AA=="})", false},
        {"missing sequence", prefix + R"(,"samples":"AA==")" + "}", false},
        {"missing samples", prefix + R"(,"sequence":1)" + "}", false},
        {"negative sequence", prefix + R"(,"sequence":-1,"samples":"AA==")" + "}", false},
        {"sequence beyond 64 bits", prefix + R"(,"sequence":18446744073709551616,"samples":"AA==")" + "}", false},
        {"samples not base64", prefix + R"(,"sequence":1,"samples":"@@")" + "}", false},
        {"stream malformed", R"({"stream":"x","sequence":1,"samples":"AA=="})", false},
    });
    // UINT64_MAX must come back exactly. Passing through a double would round it to 2^64, so this
    // round trip holds only if the number stays an integer.
    const AudioPacket packet(streamId, UINT64_MAX, Bytes{0, 0, 128, 63, 0, 0, 128, 191});
    EXPECT_EQ(json::decode<AudioPacket>(json::encode(packet)), packet);
    EXPECT_EQ(json::toValue(packet)["stream"], streamText);
}

TEST(AudioDeviceRecords, ConstructorsCutNamesByCharacter) {
    // 129 characters lose one and 128 stay as they are, so the limit itself is allowed.
    EXPECT_EQ(AudioOutput("uid", std::string(129, 'o'), true).name, std::string(128, 'o'));
    EXPECT_EQ(AudioOutput("uid", std::string(128, 'o'), true).name, std::string(128, 'o'));
    EXPECT_EQ(AudioInput("uid", std::string(200, 'i'), false).name, std::string(128, 'i'));

    // A family emoji is one character of several scalars; it is kept whole.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const auto output = AudioOutput("uid", repeated(family, 130), false);
    // 128 families are 640 code points and 2,304 bytes. A limit counted in either of those units
    // would cut far earlier.
    EXPECT_EQ(output.name, repeated(family, 128));
    EXPECT_EQ(unicode::characterCount(output.name), 128u);

    const std::string longName(200, 'n');
    // Decoding does not apply the constructor's cut: a name of 200 characters arrives whole. Code
    // that relies on 128 characters cannot assume it of a decoded record.
    const auto decoded = json::decode<AudioOutput>(R"({"id":"u","name":")" + longName + R"(","selected":true})");
    EXPECT_EQ(decoded.name, longName);
}

TEST(AudioDeviceRecords, DecodeBodies) {
    expectDecoding<AudioOutput>({
        {"all keys", R"({"id":"u","name":"n","selected":false})", true},
        {"unknown key", R"({"id":"u","name":"n","selected":false,"volume":1})", true},
        {"missing selected", R"({"id":"u","name":"n"})", false},
        {"missing id", R"({"name":"n","selected":false})", false},
        {"selected as text", R"({"id":"u","name":"n","selected":"true"})", false},
    });
    expectDecoding<AudioInput>({
        {"required only", R"({"id":"u","name":"n","selected":true})", true},
        {"with isContinuity", R"({"id":"u","name":"n","selected":true,"isContinuity":true})", true},
        {"missing name", R"({"id":"u","selected":true})", false},
        {"isContinuity as number", R"({"id":"u","name":"n","selected":true,"isContinuity":1})", false},
    });
    const AudioInput input("u", "Mic", true);
    // Without the fourth argument the isContinuity key is left out altogether, not written as
    // false or null.
    EXPECT_EQ(json::toValue(input), json::parse(R"({"id":"u","name":"Mic","selected":true})"));
    const AudioInput continuity("u", "Phone", false, true);
    EXPECT_EQ(json::decode<AudioInput>(json::encode(continuity)), continuity);
}

TEST(PhoneMicrophoneSetupText, CaseNamesExactly) {
    using Setup = PhoneMicrophoneSetup;
    // These texts are the JSON form of the setup states, so renaming one changes what is written
    // and what is accepted.
    const std::vector<std::pair<Setup, std::string>> cases{{Setup::needsSetup, "needsSetup"},
                                                           {Setup::restartNeeded, "restartNeeded"},
                                                           {Setup::disabled, "disabled"},
                                                           {Setup::ready, "ready"}};
    for (const auto& [setup, text] : cases) {
        EXPECT_EQ(phoneMicrophoneSetupFromText(text), setup);
        EXPECT_EQ(json::toValue(setup), text);
        EXPECT_EQ(json::fromValue<Setup>(json::Value(text)), setup);
        EXPECT_EQ(isReady(setup), setup == Setup::ready);
    }
    // Matching is case-sensitive. The lookup answers an unknown text with no value, while the JSON
    // path turns the same text, or a number, into a JsonError.
    EXPECT_FALSE(phoneMicrophoneSetupFromText("Ready").has_value());
    EXPECT_THROW(json::fromValue<Setup>(json::Value("Ready")), json::JsonError);
    EXPECT_THROW(json::fromValue<Setup>(json::Value(3)), json::JsonError);
}

TEST(PlaybackRecords, ConstructorCutsTitleAndArtist) {
    // Title and artist share a limit of 256 characters, met here from far above and from one
    // above.
    const auto info = PlaybackInfo("music", std::string(300, 't'), std::string(257, 'a'), true);
    EXPECT_EQ(info.title, std::string(256, 't'));
    EXPECT_EQ(info.artist, std::string(256, 'a'));
    EXPECT_FALSE(info.canControl.has_value());
    EXPECT_FALSE(info.canSkip.has_value());
    EXPECT_FALSE(info.service.has_value());
    // Four keys are playerID, title, artist and playing. The three unset optionals write nothing.
    EXPECT_EQ(json::toValue(info).size(), 4u);

    const std::string longTitle(300, 't');
    // As with device names, a decoded title keeps its 300 characters.
    const auto decoded = json::decode<PlaybackInfo>(R"({"playerID":"p","title":")" + longTitle +
                                                    R"(","artist":"a","playing":false})");
    EXPECT_EQ(decoded.title, longTitle);

    auto full = PlaybackInfo("browser", "Song", "Band", false);
    full.canControl = true;
    // Set to false rather than left unset. The round trip must keep the two apart, since an absent
    // key means that nothing was said.
    full.canSkip = false;
    full.service = "Radio";
    EXPECT_EQ(json::decode<PlaybackInfo>(json::encode(full)), full);
}

TEST(PlaybackRecords, DecodeBodies) {
    // Unknown keys are ignored, so a sender may add fields. An optional key may be absent, but
    // when present it must have the right type, as the last row shows.
    expectDecoding<PlaybackInfo>({
        {"required only", R"({"playerID":"p","title":"t","artist":"a","playing":true})", true},
        {"all keys",
         R"({"playerID":"p","title":"t","artist":"a","playing":true,"canControl":true,"canSkip":false,"service":"s"})",
         true},
        {"unknown key", R"({"playerID":"p","title":"t","artist":"a","playing":true,"album":"x"})", true},
        {"missing playing", R"({"playerID":"p","title":"t","artist":"a"})", false},
        {"missing playerID", R"({"title":"t","artist":"a","playing":true})", false},
        {"missing artist", R"({"playerID":"p","title":"t","playing":true})", false},
        {"service as bool", R"({"playerID":"p","title":"t","artist":"a","playing":true,"service":true})", false},
    });
    expectDecoding<MediaPlayerInfo>({
        {"all keys", R"({"id":"p","name":"Player"})", true},
        {"missing name", R"({"id":"p"})", false},
        {"id as number", R"({"id":1,"name":"Player"})", false},
    });
    const MediaPlayerInfo player{"p", std::string(300, 'n')};
    // The 300-character name shows that encoding and decoding do not shorten it on the way.
    EXPECT_EQ(json::decode<MediaPlayerInfo>(json::encode(player)), player);
}

}  // namespace
}  // namespace orvia
