#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/invitation.hpp"
#include "tests/test_text.hpp"

namespace orvia {
namespace {

const std::string structural = "Paste a complete Orvia pairing invitation.";
const std::string semantic = "This invitation is invalid or has expired. Create a new one on your Mac.";

// The quarter second is exact in binary, so now plus 300 is exactly the 700000300.25 expected in
// the JSON below.
const Date now{700'000'000.25};

// A sound invitation whose token holds "+" and "/" in base64.
PairingInvitation sample() {
    // The pin is 16 characters four times over, 64 in all. Three bytes of 0xFB split into the
    // 6-bit values 62, 63, 47 and 59, which base64 writes as "+/v7".
    return PairingInvitation("192.168.1.20", 47470, repeated("0123456789abcdef", 4),
                             base64::encode(Bytes(32, 0xFB)), now.adding(300), "Studio Mac");
}

// The text of an invitation with any JSON in its data item.
std::string textFor(const std::string& json) { return "orvia://pair?data=" + base64::encode(toBytes(json)); }

// Gives "" when the text is accepted, the message of an OrviaError, or the word "json" for a
// JsonError. An exception of another type is not caught and fails the test that called.
std::string parseError(const std::string& text) {
    try {
        PairingInvitation::parse(text, now);
    } catch (const OrviaError& e) {
        return e.what();
    } catch (const json::JsonError&) {
        return "json";
    }
    return "";
}

TEST(PairingInvitationTest, TextRoundTrips) {
    const auto invitation = sample();
    EXPECT_EQ(invitation.version, 1);
    const std::string text = invitation.makeText();
    EXPECT_EQ(text.rfind("orvia://pair?data=", 0), 0u);
    EXPECT_EQ(text.find('+'), std::string::npos);  // escaped as %2B
    EXPECT_EQ(PairingInvitation::parse(text, now), invitation);
    // The sample expires 300 seconds after now, so 299.9 seconds later it must still be accepted.
    EXPECT_EQ(PairingInvitation::parse(text, now.adding(299.9)), invitation);
}

TEST(PairingInvitationTest, DataCarriesTheInvitationJson) {
    const auto invitation = sample();
    const std::string text = invitation.makeText().substr(std::string("orvia://pair?data=").size());
    std::string data;  // the text with every "%2B" read back as "+"
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Near the end, compare looks only at the characters that are left, so it cannot run past
        // the text. After a match, i += 2 and the loop's own ++i together step over the three
        // characters.
        if (text.compare(i, 3, "%2B") == 0) {
            data += '+';
            i += 2;
        } else {
            data += text[i];
        }
    }
    const auto json = base64::decode(data);
    // An assertion that stops the test, because the next statement dereferences the result.
    ASSERT_TRUE(json);
    // Both sides are parsed first, so the test fixes the keys and values but not the spacing.
    EXPECT_EQ(json::parse(*json),
              json::parse(R"({"version":1,"host":"192.168.1.20","port":47470,"pin":")" + invitation.pin +
                          R"(","token":")" + invitation.token + R"(","expires":700000300.25,"name":"Studio Mac"})"));
}

TEST(PairingInvitationTest, EncodingErrorsPassThrough) {
    auto invitation = sample();
    // JSON has no way to write infinity, so the encoder throws, and makeText must let that
    // JsonError out as it is.
    invitation.expires = Date{std::numeric_limits<double>::infinity()};
    EXPECT_THROW(invitation.makeText(), json::JsonError);
}

TEST(PairingInvitationTest, LengthIsTakenBeforeTrimming) {
    const std::string text = sample().makeText();
    // Spaces fill the text up to an exact total: 8191 passes and 8192 does not, although trimming
    // would make both short. The subtraction is unsigned, so the sample's text has to stay shorter
    // than 8191.
    EXPECT_EQ(parseError(text + std::string(8191 - text.size(), ' ')), "");
    EXPECT_EQ(parseError(text + std::string(8192 - text.size(), ' ')), structural);
    EXPECT_EQ(parseError("  \t" + text + "\n"), "");
    EXPECT_EQ(parseError("\n" + text + " \r\n"), "");
}

TEST(PairingInvitationTest, StructuralErrors) {
    const std::string text = sample().makeText();
    // This is the data as makeText wrote it, with "+" already escaped, so each case below that
    // uses it differs from a good link only in the part being tested.
    const std::string data = text.substr(text.find("data=") + 5);
    // Scheme and host are matched with case. "data" without "=" is refused even when a good data
    // item follows, since the first item of that name decides. "QUI" lacks its padding, "%zz" is
    // no valid escape, and a space or a non-ASCII character inside the data is not skipped.
    const std::vector<std::string> cases{
        "",
        "   ",
        "not a url",
        "ORVIA://pair?data=" + data,
        "orvia://PAIR?data=" + data,
        "orvia://pairing?data=" + data,
        "orvia:pair?data=" + data,
        "https://pair?data=" + data,
        "//pair?data=" + data,
        "orvia://pair",
        "orvia://pair?",
        "orvia://pair?other=1",
        "orvia://pair?data",
        "orvia://pair?data&data=" + data,
        "orvia://pair?data=not*base64",
        "orvia://pair?data=QUI",
        "orvia://pair?data=" + data + "%zz",
        "orvia://pair?data=" + data.substr(0, 10) + " " + data.substr(10),
        "orvia://pair?data=" + data + "\xC3\xA9",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(parseError(c), structural);
    }
}

// A sound invitation whose data holds both "+" (escaped) and "/": three "~"
// in a row put one at the end of a 3-byte group, whose last 6 bits 111110
// give "+"; three "?" likewise give "/".
PairingInvitation sampleWithPlusAndSlash() {
    // The "+" and "/" in the sample's token are no help here: they are characters of the JSON,
    // which is itself encoded once more.
    auto invitation = sample();
    invitation.name = "Mac ~~~???";
    return invitation;
}

TEST(PairingInvitationTest, QueryItems) {
    const std::string text = sampleWithPlusAndSlash().makeText();
    ASSERT_NE(text.find("%2B"), std::string::npos);
    ASSERT_NE(text.find('/', 8), std::string::npos);
    const std::string data = text.substr(text.find("data=") + 5);
    const std::string base = "orvia://pair?";
    EXPECT_EQ(parseError(base + "v=2&data=" + data), "");
    // The first data item counts: garbage after it is ignored, while garbage before a good one is
    // an error.
    EXPECT_EQ(parseError(base + "data=" + data + "&data=garbage"), "");
    EXPECT_EQ(parseError(base + "data=garbage&data=" + data), structural);
    EXPECT_EQ(parseError(base + "d%61ta=" + data), "");   // names are percent-decoded
    EXPECT_EQ(parseError(base + "data=" + data + "#top"), "");
    // "+" is a base64 character, never a space.
    std::string plain = data;
    // Ends because each pass removes one "%2B" and the "+" put in its place can never form
    // another.
    for (std::size_t at; (at = plain.find("%2B")) != std::string::npos;) plain.replace(at, 3, "+");
    ASSERT_NE(plain.find('+'), std::string::npos);
    EXPECT_EQ(parseError(base + "data=" + plain), "");
    // "/" and "=" may be escaped too.
    std::string escaped;
    // Only "/" and "=" are escaped here; "+" stays bare, so both spellings occur in one text.
    for (const char c : plain) escaped += c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    EXPECT_EQ(parseError(base + "data=" + escaped), "");
}

TEST(PairingInvitationTest, DecodingErrorsPassThroughUnchanged) {
    // Once the data is valid base64, a fault in the JSON surfaces as JsonError and not as the
    // structural message. That includes "data=" with nothing after it, unlike "data" without "=".
    EXPECT_THROW(PairingInvitation::parse(textFor("hello"), now), json::JsonError);
    EXPECT_THROW(PairingInvitation::parse("orvia://pair?data=", now), json::JsonError);  // empty data
    EXPECT_THROW(PairingInvitation::parse(textFor("[1]"), now), json::JsonError);
    EXPECT_THROW(PairingInvitation::parse(textFor(R"({"version":1})"), now), json::JsonError);
    auto body = json::toValue(sample());
    body["port"] = "47470";
    EXPECT_THROW(PairingInvitation::parse(textFor(json::dump(body)), now), json::JsonError);
    body = json::toValue(sample());
    // 70000 is above 65535, the largest port number, and is refused while decoding, before the
    // semantic checks.
    body["port"] = 70000;
    EXPECT_THROW(PairingInvitation::parse(textFor(json::dump(body)), now), json::JsonError);
    // The body is built afresh so that the bad port of the previous step does not remain in it.
    body = json::toValue(sample());
    body["extra"] = true;  // unknown keys are ignored
    EXPECT_EQ(PairingInvitation::parse(textFor(json::dump(body)), now), sample());
}

TEST(PairingInvitationTest, SemanticChecks) {
    struct Case {
        const char* what;
        std::function<void(PairingInvitation&)> change;
        bool accepted;
    };
    const std::string pin = repeated("0123456789abcdef", 4);
    const std::string fullwidthDigit = "\xEF\xBC\x91";  // U+FF11 FULLWIDTH DIGIT ONE
    // U+FF21 and, below, U+FF46, the fullwidth forms of "A" and "f". Each takes three bytes in
    // UTF-8.
    const std::string fullwidthUpperA = "\xEF\xBC\xA1";
    const std::string fullwidthLowerF = "\xEF\xBD\x86";
    // One character of four bytes, so 255 of them make 1020 bytes and show that length limits do
    // not count bytes.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // Expiry must be later than now and at most 310 seconds ahead, that end included. The
    // fullwidth pin has 3 + 61 = 64 characters in 70 bytes, so characters are counted. Tokens of
    // 31, 32 and 33 bytes all take 44 base64 characters, so only the decoded length tells them
    // apart.
    const std::vector<Case> cases{
        {"version 2", [](auto& i) { i.version = 2; }, false},
        {"version 0", [](auto& i) { i.version = 0; }, false},
        {"expires now", [](auto& i) { i.expires = now; }, false},
        {"expired", [](auto& i) { i.expires = now.adding(-1); }, false},
        {"expires in 310 s", [](auto& i) { i.expires = now.adding(310); }, true},
        {"expires in 310.001 s", [](auto& i) { i.expires = now.adding(310.001); }, false},
        {"expires in a millisecond", [](auto& i) { i.expires = now.adding(0.001); }, true},
        {"upper-case pin", [&](auto& i) { i.pin = repeated("0123456789ABCDEF", 4); }, true},
        {"pin of 63", [&](auto& i) { i.pin = pin.substr(1); }, false},
        {"pin of 65", [&](auto& i) { i.pin = pin + "0"; }, false},
        {"pin with g", [&](auto& i) { i.pin = "g" + pin.substr(1); }, false},
        {"empty pin", [](auto& i) { i.pin.clear(); }, false},
        {"fullwidth digits",
         [&](auto& i) { i.pin = fullwidthDigit + fullwidthUpperA + fullwidthLowerF + pin.substr(3); }, true},
        {"combining mark", [&](auto& i) { i.pin = pin.substr(1) + "a\xCC\x81"; }, false},
        {"token of 31 bytes", [](auto& i) { i.token = base64::encode(Bytes(31, 1)); }, false},
        {"token of 33 bytes", [](auto& i) { i.token = base64::encode(Bytes(33, 1)); }, false},
        {"token without padding", [](auto& i) { i.token.pop_back(); }, false},
        {"token not base64", [](auto& i) { i.token = std::string(44, '*'); }, false},
        {"host of 255", [](auto& i) { i.host = std::string(255, 'h'); }, true},
        {"host of 256", [](auto& i) { i.host = std::string(256, 'h'); }, false},
        {"host of 255 emoji", [&](auto& i) { i.host = repeated(emoji, 255); }, true},
        {"empty host", [](auto& i) { i.host.clear(); }, false},
        {"port 0", [](auto& i) { i.port = 0; }, false},
        {"port 65535", [](auto& i) { i.port = 65535; }, true},
        {"name of 128", [](auto& i) { i.name = std::string(128, 'n'); }, true},
        {"name of 129", [](auto& i) { i.name = std::string(129, 'n'); }, false},
        {"name of 128 emoji", [&](auto& i) { i.name = repeated(emoji, 128); }, true},
        {"name of 129 emoji", [&](auto& i) { i.name = repeated(emoji, 129); }, false},
        {"empty name", [](auto& i) { i.name.clear(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto invitation = sample();
        c.change(invitation);
        // makeText encodes even values that parse will refuse, which is what lets these cases
        // reach the semantic checks.
        const std::string text = invitation.makeText();
        if (c.accepted) {
            EXPECT_EQ(PairingInvitation::parse(text, now), invitation);  // the pin comes back as written
        } else {
            EXPECT_EQ(parseError(text), semantic);
        }
    }
}

TEST(PairingInvitationTest, TheFirstFailingCheckDecides) {
    // A semantic fault never hides a structural one.
    auto invitation = sample();
    invitation.version = 9;
    const std::string text = invitation.makeText();
    // substr(5) cuts off "orvia", so the link has both a wrong scheme and a wrong version; the
    // scheme is reported.
    EXPECT_EQ(parseError("ORVIA" + text.substr(5)), structural);
    EXPECT_EQ(parseError(text), semantic);
}

}  // namespace
}  // namespace orvia
