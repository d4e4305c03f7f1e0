/*
 * Checks that txtEntry joins name and value with an equals sign and cuts a long value only between
 * whole characters, so that the entry stays valid UTF-8 within maximumTxtEntryBytes.
 */
#include "platform/avahi/txt_entry.hpp"

#include <gtest/gtest.h>

#include "base/unicode.hpp"

namespace orvia {
namespace {

TEST(TxtEntryTest, CutsTheValueByWholeCharactersToFit255Bytes) {
    struct Case {
        const char* what;
        std::string value;
        std::string expectedValue;
    };
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one character, eight bytes
    std::string flags;
    for (int i = 0; i < 50; ++i) flags += flag;
    // The five bytes of "name=" count towards the 255, which leaves 250 for the value; the fifty
    // flags come to 400.
    const Case cases[] = {
        {"short", "Studio", "Studio"},
        {"exactly full", std::string(250, 'a'), std::string(250, 'a')},
        {"one byte over", std::string(251, 'a'), std::string(250, 'a')},
        // 250 bytes of room: 31 flags (248 bytes); the 32nd would split.
        {"multi-byte characters", flags, flags.substr(0, 31 * 8)},
    };
    for (const auto& c : cases) {
        const auto entry = txtEntry("name", c.value);
        EXPECT_EQ(entry, "name=" + c.expectedValue) << c.what;
        EXPECT_LE(entry.size(), maximumTxtEntryBytes) << c.what;
        EXPECT_TRUE(unicode::isValidUtf8(entry)) << c.what;
    }
}

}  // namespace
}  // namespace orvia
