/*
 * Tests the JSON records that describe a file transfer, from the offer to the receipt, along with
 * the Downloads status. Decoding tables fix which keys are required, optional or ignored, and
 * round trips check that encoding gives back equal values. An offer's size and name limits are
 * tested through validate, on offers built directly and not decoded.
 */
#include "core/records/file_transfer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/orvia_error.hpp"
#include "tests/core/body_cases.hpp"

namespace orvia {
namespace {

using testing::BodyCase;
using testing::expectDecoding;

// The upper-case hex letters matter: tests below compare encoded records with JSON built from this
// text, so an id written in lower case would not match.
const std::string idText = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// Must stay below idText: globals in one file are initialised from top to bottom, and parse would
// otherwise read a string that is not yet built.
const Uuid fileId = *Uuid::parse(idText);


// The rest brings its own leading comma or is empty: ,"size":3 adds a second key after the id, and
// an empty rest leaves an object with the id alone.
std::string withId(const std::string& rest) { return R"({"id":")" + idText + "\"" + rest + "}"; }

TEST(FileOfferValidation, AppliesSizeAndNameRules) {
    struct Case {
        const char* label;
        std::string name;
        std::int64_t size;
        bool valid;
    };
    const std::string threeByte = "\xE3\x81\x82";  // one character of 3 UTF-8 bytes
    std::string eighty, eightyOne;
    // The name limit counts bytes and not characters: 80 x 3 = 240 bytes just fits, while the 81st
    // character makes 243.
    for (int i = 0; i < 80; ++i) eighty += threeByte;
    eightyOne = eighty + threeByte;
    // Some literals are split before a b because a hex escape takes in every hex digit that
    // follows it. The NUL case passes its length, 3, since a std::string made from a plain literal
    // ends at the first NUL.
    const std::vector<Case> cases{
        {"empty file, one-letter name", "a", 0, true},
        {"exactly 1 GiB", "a.bin", FileOffer::maximumSize, true},
        {"1 GiB and one byte", "a.bin", FileOffer::maximumSize + 1, false},
        {"negative size", "a.bin", -1, false},
        {"most negative size", "a.bin", INT64_MIN, false},
        {"240 ASCII bytes", std::string(240, 'n'), 1, true},
        {"241 ASCII bytes", std::string(241, 'n'), 1, false},
        {"80 three-byte characters (240 bytes)", eighty, 1, true},
        {"81 three-byte characters (243 bytes)", eightyOne, 1, false},
        {"empty name", "", 1, false},
        {"dot", ".", 1, false},
        {"dot dot", "..", 1, false},
        {"leading dot", ".profile", 1, false},
        {"slash", "a/b", 1, false},
        {"backslash", "a\\b", 1, false},
        {"colon", "a:b", 1, false},
        {"tab", "a\tb", 1, false},
        {"NUL", std::string("a\0b", 3), 1, false},
        {"DEL", "a\x7F", 1, false},
        {"C1 control U+0085", "a\xC2\x85", 1, false},
        {"zero-width space U+200B", "a\xE2\x80\x8B" "b", 1, false},
        {"right-to-left override U+202E", "a\xE2\x80\xAE" "b", 1, false},
        {"invalid UTF-8", "a\xFF" "b", 1, false},
        {"several dots", "archive.tar.gz", 1, true},
        {"trailing dot", "notes.", 1, true},
        {"spaces and parentheses", "My Report (2).pdf", 1, true},
        {"non-Latin letters", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE6\x97\xA5\xE8\xA8\x98.txt", 1, true},
        {"emoji", "\xF0\x9F\x93\xB7.jpg", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const FileOffer offer{fileId, c.name, c.size};
        if (c.valid) {
            EXPECT_NO_THROW(offer.validate());
        } else {
            try {
                offer.validate();
                ADD_FAILURE() << "accepted";
            } catch (const OrviaError& e) {
                // One message serves each broken rule, so the text does not tell whether size or
                // name was at fault; the trace label names the case.
                EXPECT_STREQ(e.what(), "Choose a file up to 1 GB with a regular filename.");
            }
        }
    }
}

TEST(FileTransferRecords, DecodeBodies) {
    // revealAfterBatch may be missing or null but not text, and unknown keys are skipped. The size
    // must be a whole number within signed 64 bits: 9223372036854775808 is 2^63, one above the
    // maximum.
    expectDecoding<FileOffer>({
        {"all keys", withId(R"(,"name":"a","size":3,"revealAfterBatch":true)"), true},
        {"without revealAfterBatch", withId(R"(,"name":"a","size":3)"), true},
        {"revealAfterBatch null", withId(R"(,"name":"a","size":3,"revealAfterBatch":null)"), true},
        {"unknown key", withId(R"(,"name":"a","size":3,"path":"/etc/passwd")"), true},
        {"missing id", R"({"name":"a","size":3})", false},
        {"missing name", withId(R"(,"size":3)"), false},
        {"missing size", withId(R"(,"name":"a")"), false},
        {"size as text", withId(R"(,"name":"a","size":"3")"), false},
        {"size with a fraction", withId(R"(,"name":"a","size":3.5)"), false},
        {"size beyond 64 bits", withId(R"(,"name":"a","size":9223372036854775808)"), false},
        {"name as number", withId(R"(,"name":1,"size":3)"), false},
        {"revealAfterBatch as text", withId(R"(,"name":"a","size":3,"revealAfterBatch":"yes")"), false},
        {"malformed id", R"({"id":"nope","name":"a","size":3})", false},
        {"array body", "[]", false},
    });
    // AQID is base64 for the bytes 1, 2, 3. AQI has three characters where base64 works in groups
    // of four, so without its padding it is refused.
    expectDecoding<FileChunk>({
        {"all keys", withId(R"(,"offset":0,"data":"AQID")"), true},
        {"missing data", withId(R"(,"offset":0)"), false},
        {"missing offset", withId(R"(,"data":"AQID")"), false},
        {"data not base64", withId(R"(,"offset":0,"data":"***")"), false},
        {"data unpadded", withId(R"(,"offset":0,"data":"AQI")"), false},
        {"data as array", withId(R"(,"offset":0,"data":[1,2])"), false},
    });
    expectDecoding<FileFinish>({
        {"all keys", withId(R"(,"sha256":"ab")"), true},
        {"missing sha256", withId(""), false},
        {"sha256 as number", withId(R"(,"sha256":12)"), false},
    });
    expectDecoding<FileReceipt>({
        {"required only", withId(R"(,"received":0)"), true},
        {"all keys", withId(R"(,"received":5,"savedName":"a (1).txt","error":"x")"), true},
        {"missing received", withId(R"(,"savedName":"a")"), false},
        {"error as bool", withId(R"(,"received":0,"error":true)"), false},
    });
    // The list may be empty and may repeat an id, as the second case does. One malformed id
    // refuses the whole body, not just that entry.
    expectDecoding<FileReveal>({
        {"empty list", R"({"ids":[]})", true},
        {"two ids", R"({"ids":[")" + idText + R"(",")" + idText + R"("]})", true},
        {"missing ids", "{}", false},
        {"ids as text", R"({"ids":")" + idText + R"("})", false},
        {"one malformed id", R"({"ids":[")" + idText + R"(","x"]})", false},
    });
    expectDecoding<DownloadsStatus>({
        {"unknown key", R"({"state":"checking","x":1})", true},
        {"capitalised", R"({"state":"Checking"})", false},
        {"other word", R"({"state":"granted"})", false},
        {"number", R"({"state":0})", false},
        {"missing state", "{}", false},
    });
}

TEST(FileTransferRecords, DecodedValuesAndOptionalKeys) {
    const auto offer = json::decode<FileOffer>(withId(R"(,"name":"a b.txt","size":3,"x":1)"));
    EXPECT_EQ(offer, (FileOffer{fileId, "a b.txt", 3}));
    EXPECT_FALSE(offer.revealAfterBatch.has_value());
    // An unset revealAfterBatch is left out of the JSON, not written as null, and the unknown x
    // from the input does not come back.
    EXPECT_EQ(json::toValue(offer), json::parse(withId(R"(,"name":"a b.txt","size":3)")));

    FileOffer batch{fileId, "a", 1, true};
    EXPECT_EQ(json::decode<FileOffer>(json::encode(batch)), batch);

    const FileReceipt receipt{fileId, 0};
    EXPECT_EQ(json::toValue(receipt), json::parse(withId(R"(,"received":0)")));
    const FileReceipt saved{fileId, 12, "a (1).txt", std::nullopt};
    EXPECT_EQ(json::decode<FileReceipt>(json::encode(saved)), saved);

    // In groups of six bits 0, 1, 255 is 000000 000000 000111 111111, or 0, 0, 7 and 63, which
    // gives AAH/. The slash belongs to the standard base64 alphabet; the URL-safe one has an
    // underscore there.
    const FileChunk chunk{fileId, 49'152, Bytes{0, 1, 255}};
    EXPECT_EQ(json::toValue(chunk)["data"], "AAH/");
    EXPECT_EQ(json::decode<FileChunk>(json::encode(chunk)), chunk);

    const FileReveal reveal{{fileId, nilUuid}};
    EXPECT_EQ(json::decode<FileReveal>(json::encode(reveal)), reveal);
}

TEST(FileTransferRecords, FullChunkStaysWithinTheBodyLimit) {
    const FileChunk chunk{fileId, 0, Bytes(FileChunk::maximumSize, 0xAB)};
    const auto body = json::encode(chunk);
    // Base64 turns three bytes into four characters, so 65,536 characters are 16,384 groups
    // holding up to 49,152 bytes. The body limit must also leave room for the id, the offset and
    // the JSON punctuation.
    EXPECT_EQ(json::toValue(chunk)["data"].get<std::string>().size(), 65'536u);
    EXPECT_LE(body.size(), 131'072u);
}

TEST(DownloadsStatusState, TextsInBothDirections) {
    using State = DownloadsStatus::State;
    const std::vector<std::pair<State, std::string>> states{
        {State::checking, "checking"}, {State::available, "available"}, {State::denied, "denied"}};
    for (const auto& [state, text] : states) {
        EXPECT_EQ(DownloadsStatus::text(state), text);
        EXPECT_EQ(DownloadsStatus::stateFromText(text), state);
        EXPECT_EQ(json::decode<DownloadsStatus>(R"({"state":")" + text + "\"}").state, state);
        EXPECT_EQ(json::encode(DownloadsStatus{state}), R"({"state":")" + text + "\"}");
    }
    EXPECT_FALSE(DownloadsStatus::stateFromText("Denied").has_value());
}

TEST(DownloadsAccessErrorText, IsTheFullDescription) {
    try {
        // Caught below as std::exception, so the text is read through the base class. The escapes
        // in it are the UTF-8 bytes of the arrow U+2192.
        throw DownloadsAccessError();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "On your Mac, allow Orvia to access Downloads, then send again. If you previously denied "
                     "access, enable Orvia under System Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 "
                     "Files and Folders.");
    }
    EXPECT_EQ(DownloadsAccessError().errorCase(), DownloadsAccessError::Case::denied);
}

}  // namespace
}  // namespace orvia
