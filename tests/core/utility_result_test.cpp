/*
 * Pins down the JSON that utility results, their status and their app records are written to and
 * read from, and how large a result may be. The round-trip tests fill in the optional fields and
 * count the keys, while the decoding tables feed in hand-written bodies to show what is required
 * and what is refused. The size tests hold encodedSize() to the real length of the encoded text
 * and fitsMessageBody() to the limit. Only the request id is shared between tests.
 */
#include "core/records/utility_result.hpp"
#include "tests/test_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace orvia {
namespace {

// The id is kept both parsed and as text, so that expected JSON can be put together from the text.
// The comparisons are exact, so ids must be written in upper case like this.
const Uuid requestID = *Uuid::parse("0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6");
const std::string requestIDText = "0F3C5E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6";

TEST(UtilityResultJson, IdAndErrorOnly) {
    const UtilityResult result(requestID, "Invalid volume.");
    EXPECT_EQ(json::toValue(result), json::parse(R"({"id":")" + requestIDText + R"(","error":"Invalid volume."})"));
}

TEST(UtilityResultJson, UnsolicitedIdIsAllZero) {
    EXPECT_EQ(UtilityResult::unsolicitedID().string(), "00000000-0000-0000-0000-000000000000");
    // Equal addresses show that both calls return a reference to one object, not a fresh copy.
    EXPECT_EQ(&UtilityResult::unsolicitedID(), &UtilityResult::unsolicitedID());
    const UtilityResult push(UtilityResult::unsolicitedID(), std::nullopt, UtilityStatus(0.5, false, true, true, true));
    EXPECT_EQ(json::toValue(push)["id"], "00000000-0000-0000-0000-000000000000");
}

TEST(UtilityResultJson, EveryFieldRoundTrips) {
    UtilityResult result(requestID, "e", UtilityStatus(0.25, true, true, false, true), "clip",
                         std::vector<UtilityApp>{UtilityApp(requestIDText, "Music", "com.apple.Music", true, false)},
                         "token", Bytes{0x89, 0x50, 0x4E, 0x47});
    result.audioStream = Uuid::random();
    result.offeredFiles = std::vector<FileOffer>{FileOffer{Uuid::random(), "a.txt", 3, std::nullopt}};
    RemoteFilePage page;
    page.items.push_back(RemoteFileItem(Uuid::random(), "b.pdf", "Home/Docs", false, 10, Date{1.5}));
    page.nextOffset = 40;
    result.filePage = page;
    result.filePreviewData = Bytes{1, 2, 3};
    result.fileAccessGranted = true;
    result.fileOffer = FileOffer{Uuid::random(), "c.bin", 5, std::nullopt};
    result.fileChunk = FileChunk{Uuid::random(), 0, Bytes{9, 9}};
    result.fileFinish = FileFinish{Uuid::random(), std::string(64, 'a')};
    // A false value must still be written as a key; if it were dropped like an absent one, the
    // count below would be 15.
    result.pasteSent = false;

    const auto value = json::toValue(result);
    // Seven keys come from the constructor arguments and nine from the assignments. A new field
    // must be set here and counted too, or a missing encoder line for it would go unnoticed.
    EXPECT_EQ(value.size(), 16u);
    // Byte fields are written as padded base64: the first three of the four bytes give "iVBO" and
    // the last one gives "Rw==".
    EXPECT_EQ(value["iconPNG"], "iVBORw==");
    EXPECT_EQ(value["filePreviewData"], "AQID");
    EXPECT_EQ(json::decode<UtilityResult>(json::encode(result)), result);
}

TEST(UtilityResultJson, DecodingTable) {
    struct Case {
        std::string body;
        bool decodes;
    };
    // Holds the id member without braces, so each row can wrap it and append its own members.
    const std::string id = R"("id":")" + requestIDText + R"(")";
    // Only the id is required. A null optional counts as absent and unknown keys are skipped, but
    // a present member of the wrong shape fails the whole result, even when the fault is deep
    // inside: the status row lacks canUseShortcuts and the fileChunk row lacks its data.
    const Case cases[] = {
        {"{" + id + "}", true},
        {"{" + id + R"(,"error":null,"unknown":{"x":1}})", true},
        {"{" + id + R"(,"iconPNG":"AQID"})", true},
        {R"({"error":"x"})", false},
        {"{" + id + R"(,"iconPNG":"AQI"})", false},  // unpadded base64
        {"{" + id + R"(,"pasteSent":"yes"})", false},
        {"{" + id + R"(,"apps":[{"id":"x"}]})", false},  // app without a name
        {"{" + id + R"(,"status":{"canSetVolume":true,"canSetMute":true}})", false},
        {"{" + id + R"(,"fileChunk":{"id":")" + requestIDText + R"(","offset":0}})", false},
    };
    for (const auto& c : cases) {
        if (c.decodes) {
            EXPECT_NO_THROW(json::decode<UtilityResult>(c.body)) << c.body;
        } else {
            EXPECT_THROW(json::decode<UtilityResult>(c.body), json::JsonError) << c.body;
        }
    }
}

TEST(UtilityResultSize, ReportsEncodedSizeAgainstTheBodyLimit) {
    // The text is empty rather than absent, so the overhead already includes its key and quotes
    // and each plain letter then adds exactly one byte.
    UtilityResult result(requestID, std::nullopt, std::nullopt, "");
    const std::size_t overhead = *result.encodedSize();
    EXPECT_EQ(overhead, json::encode(result).size());

    // 131,072 is 128 * 1024. Filling up to exactly that size shows that the limit itself still
    // fits; the single letter added further down is the first that does not.
    result.text = std::string(131'072 - overhead, 'a');
    EXPECT_EQ(result.encodedSize(), 131'072u);
    EXPECT_TRUE(result.fitsMessageBody());

    result.text->push_back('a');
    EXPECT_EQ(result.encodedSize(), 131'073u);
    EXPECT_FALSE(result.fitsMessageBody());
}

TEST(UtilityResultSize, CountsEscapedAndMultiByteText) {
    // A quote is written as two bytes and "é" as two UTF-8 bytes.
    UtilityResult result(requestID, std::nullopt, std::nullopt, repeated("\"é", 10));
    // The baseline also has an empty text, so the difference is the text's content alone: ten
    // repeats of 2 + 2 bytes make 40, whereas the unescaped string has only 30.
    const UtilityResult empty(requestID, std::nullopt, std::nullopt, "");
    EXPECT_EQ(*result.encodedSize(), *empty.encodedSize() + 40);
}

TEST(UtilityResultSize, UnencodableResultDoesNotFit) {
    // JSON has no way to write NaN, so encoding fails. encodedSize() reports that as an empty
    // optional instead of throwing, and fitsMessageBody() must treat no size as not fitting.
    UtilityResult result(requestID, std::nullopt, UtilityStatus(std::numeric_limits<double>::quiet_NaN(), {}, true,
                                                                true, true));
    EXPECT_FALSE(result.encodedSize());
    EXPECT_FALSE(result.fitsMessageBody());
}

TEST(UtilityStatusJson, ConstructorWritesOnlyRequiredAndGivenFields) {
    const UtilityStatus status(std::nullopt, true, false, true, false);
    // The absent volume leaves no key at all, not a null, while the three capability flags are
    // written even when false.
    EXPECT_EQ(json::toValue(status),
              json::parse(R"({"muted":true,"canSetVolume":false,"canSetMute":true,"canUseShortcuts":false})"));
    EXPECT_EQ(json::toValue(UtilityStatus(std::nullopt, std::nullopt, true, true, true)).size(), 3u);
}

TEST(UtilityStatusJson, EveryFieldRoundTrips) {
    UtilityStatus status(0.5, false, true, true, true);
    status.mediaName = "Music";
    status.mediaIconID = "icon";
    status.mediaNotice = "notice";
    status.outputs = std::vector<AudioOutput>{AudioOutput("out-1", "Speakers", true)};
    status.inputs = std::vector<AudioInput>{AudioInput("in-1", "Microphone", true, false)};
    status.canSetInput = true;
    status.supportsPhoneMicrophone = true;
    status.phoneMicrophoneReady = false;
    status.phoneMicrophoneSetup = PhoneMicrophoneSetup::restartNeeded;
    status.phoneMicrophoneSelected = false;
    status.players = std::vector<MediaPlayerInfo>{MediaPlayerInfo{"all", "All players"}};
    status.playback = PlaybackInfo("com.apple.Music", "Song", "Artist", true);
    status.selectedPlayer = "all";
    status.supportsLock = true;
    status.supportsAudio = true;
    status.supportsDownloads = true;
    status.supportsFileLibrary = false;

    const auto value = json::toValue(status);
    // Five keys come from the constructor and seventeen from the assignments above, so a field
    // left out of the encoder shows up here.
    EXPECT_EQ(value.size(), 22u);
    // The enum travels as its name, so renaming the enumerator's text would break the exchange
    // with the other side.
    EXPECT_EQ(value["phoneMicrophoneSetup"], "restartNeeded");
    EXPECT_EQ(json::fromValue<UtilityStatus>(value), status);
}

TEST(UtilityStatusJson, DecodingTable) {
    struct Case {
        const char* body;
        bool decodes;
    };
    // The three capability flags are required, and wrong types, an unknown setup name or an
    // incomplete output record fail the decoding. A volume of 2.5 is accepted, so code that uses a
    // decoded volume cannot rely on its range.
    const Case cases[] = {
        {R"({"canSetVolume":true,"canSetMute":false,"canUseShortcuts":true})", true},
        {R"({"canSetVolume":true,"canSetMute":false,"canUseShortcuts":true,"volume":2.5})", true},  // no range check
        {R"({"canSetVolume":true,"canSetMute":false})", false},
        {R"({"canSetMute":false,"canUseShortcuts":true})", false},
        {R"({"canSetVolume":true,"canSetMute":false,"canUseShortcuts":true,"phoneMicrophoneSetup":"Ready"})", false},
        {R"({"canSetVolume":true,"canSetMute":false,"canUseShortcuts":true,"volume":"loud"})", false},
        {R"({"canSetVolume":true,"canSetMute":false,"canUseShortcuts":true,"outputs":[{"id":"a","name":"b"}]})",
         false},
    };
    for (const auto& c : cases) {
        if (c.decodes) {
            EXPECT_NO_THROW(json::decode<UtilityStatus>(c.body)) << c.body;
        } else {
            EXPECT_THROW(json::decode<UtilityStatus>(c.body), json::JsonError) << c.body;
        }
    }
}

TEST(UtilityAppRecord, ConstructorCutsNameDecodingKeepsIt) {
    // Each character is "e" plus a combining accent, three bytes in all. The limit of 128
    // therefore counts whole visible characters: cutting by code points would keep only 64 of
    // them, and cutting by bytes could split one.
    const std::string long200 = repeated("e\xCC\x81", 200);  // 200 characters of two code points each
    const std::string long128 = repeated("e\xCC\x81", 128);
    EXPECT_EQ(UtilityApp(requestIDText, long200).name, long128);
    EXPECT_EQ(UtilityApp(requestIDText, long128).name, long128);

    const auto decoded =
        json::decode<UtilityApp>(R"({"id":")" + requestIDText + R"(","name":")" + long200 + R"("})");
    // Decoding does not apply the limit, so a name read from JSON can be longer than any the
    // constructor makes.
    EXPECT_EQ(decoded.name, long200);
}

TEST(UtilityAppRecord, Json) {
    const UtilityApp bare(requestIDText, "Notes");
    EXPECT_EQ(json::toValue(bare), json::parse(R"({"id":")" + requestIDText + R"(","name":"Notes"})"));
    const UtilityApp full(requestIDText, "Notes", "com.x.notes", true, false);
    EXPECT_EQ(json::decode<UtilityApp>(json::encode(full)), full);
    // Both id and name are needed, and a number does not pass for a boolean: audioActive of 1 is
    // refused.
    EXPECT_THROW(json::decode<UtilityApp>(R"({"name":"Notes"})"), json::JsonError);
    EXPECT_THROW(json::decode<UtilityApp>(R"({"id":"x","name":"Notes","audioActive":1})"), json::JsonError);
}

}  // namespace
}  // namespace orvia
