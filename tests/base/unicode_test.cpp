/*
 * Exercises the text helpers, the base64 codec and the UUID type on small inputs, with no state
 * shared between tests.
 */
#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"

#include <gtest/gtest.h>

namespace orvia {
namespace {

TEST(Unicode, CountsAndCutsByUserPerceivedCharacters) {
    // Zero-width joiners bind three emoji into one character of five code points, so the count
    // below is 3: family, accented e, x.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, many code points
    const std::string accented = "e\u0301";                                     // e + combining acute
    EXPECT_EQ(unicode::characterCount(family + accented + "x"), 3u);
    EXPECT_EQ(unicode::prefixCharacters(family + accented + "x", 1), family);
    EXPECT_EQ(unicode::prefixCharacters(family + accented + "x", 2), family + accented);
    EXPECT_EQ(unicode::prefixCharacters("abc", 5), "abc");
    EXPECT_EQ(unicode::prefixCharacters("abc", 0), "");
}

TEST(Unicode, TrimsUnicodeWhitespace) {
    EXPECT_EQ(unicode::trimWhitespace(" \t\n\u00A0\u3000 name \r\n\u2028"), "name");
    EXPECT_EQ(unicode::trimWhitespace("   "), "");
    EXPECT_EQ(unicode::trimWhitespace("a b"), "a b");
}

TEST(Base64, RoundTripsAndRefusesLaxForms) {
    for (std::size_t n = 0; n < 8; ++n) {
        Bytes b;
        // The cast wraps past 255: i = 2 gives 274, stored as 18. Lengths 0 to 7 reach each
        // padding form.
        for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i * 37 + 200));
        EXPECT_EQ(base64::decode(base64::encode(b)), b);
    }
    // "AB==" has good length and padding, but B leaves a set bit beyond the single decoded byte.
    for (const char* bad : {"A", "AA", "AA=", "AAA=A===", "A===", "====", "AB==", "AA\n=", "Zm9v\n"})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    const auto id = Uuid::parse("0f8fad5b-D9CB-469f-a165-70867728950e");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->string(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_FALSE(Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950"));
    EXPECT_FALSE(Uuid::parse("0f8fad5b+d9cb-469f-a165-70867728950e"));
    // Still 36 characters, but the first hyphen sits one place early, so checking the length alone
    // would not refuse it.
    EXPECT_FALSE(Uuid::parse("0f8fad5-bd9cb-469f-a165-70867728950e"));
    EXPECT_NE(Uuid::random(), Uuid::random());
    EXPECT_TRUE(nilUuid.isNil());
}

}  // namespace
}  // namespace orvia
