/*
 * Checks byte-for-byte string equality, including length and embedded zero bytes, and the matching
 * of a token that may not have been issued.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/constant_time.hpp"

namespace orvia {
namespace {

TEST(ConstantTimeTest, EqualOnlyForTheSameBytes) {
    const std::string token = "q0W7p2n4Hc9m1f8Zk3Lr6T5vYb2Xw0Ae4Jd7Su1Ng9o=";
    EXPECT_TRUE(constantTimeEquals(token, token));
    EXPECT_TRUE(constantTimeEquals("", ""));
    std::string last = token;
    last.back() = 'A';
    std::string first = token;
    first.front() = 'r';
    EXPECT_FALSE(constantTimeEquals(token, last));
    EXPECT_FALSE(constantTimeEquals(token, first));
    // The token has 44 characters, so this drops only the final '=': a prefix must not count as
    // equal.
    EXPECT_FALSE(constantTimeEquals(token, token.substr(0, 43)));
    EXPECT_FALSE(constantTimeEquals("", "a"));
    // Bytes past a zero byte count too.
    EXPECT_FALSE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(ConstantTimeTest, AnUnissuedTokenMatchesNothing) {
    // A missing token must not be turned into a default string before the comparison, or a blank
    // candidate would pass.
    EXPECT_FALSE(tokenMatches(std::nullopt, ""));
    EXPECT_FALSE(tokenMatches(std::nullopt, "token"));
    EXPECT_TRUE(tokenMatches(std::string("token"), "token"));
    EXPECT_FALSE(tokenMatches(std::string("token"), "tokem"));
}

}  // namespace
}  // namespace orvia
