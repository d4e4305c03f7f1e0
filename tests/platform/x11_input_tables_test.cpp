// The pure tables of remote input on X: key codes, text and wheel steps.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/x11/mac_key_table.hpp"
#include "platform/x11/text_keysyms.hpp"
#include "platform/x11/wheel_steps.hpp"

namespace orvia::x11 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(MacKeyTable, NamesTheKeysOfAUsKeyboard) {
    // An empty keysym means that the key code has no key on X.
    struct Row {
        const char* name;
        std::uint16_t key;
        std::optional<std::uint32_t> keysym;
    };
    // The numbers are Mac virtual key codes, which follow key positions and not the alphabet: A is
    // 0 but Q is 12. Delete (51) erases backwards and so becomes BackSpace, while ForwardDelete
    // (117) becomes X's Delete.
    const Row rows[] = {
        {"A", 0, XK_a},           {"Q", 12, XK_q},             {"V", 9, XK_v},
        {"Zero", 29, XK_0},       {"Nine", 25, XK_9},          {"Return", 36, XK_Return},
        {"Tab", 48, XK_Tab},      {"Space", 49, XK_space},     {"Delete", 51, XK_BackSpace},
        {"Escape", 53, XK_Escape}, {"ForwardDelete", 117, XK_Delete}, {"Left", 123, XK_Left},
        {"Up", 126, XK_Up},       {"F1", 122, XK_F1},          {"F12", 111, XK_F12},
        {"Home", 115, XK_Home},   {"PageDown", 121, XK_Next},  {"VolumeUp", 72, XF86XK_AudioRaiseVolume},
        {"KeypadEnter", 76, XK_KP_Enter}, {"Unused", 66, std::nullopt}, {"Beyond", 127, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(keysymForMacKey(row.key), row.keysym);
    }
}

TEST(MacKeyTable, ModifierFlagsBecomeTheirKeysInOrder) {
    const auto none = modifierKeysyms(0);
    EXPECT_EQ(none.count, 0);
    // Bits 17 to 20 are all set here. 0x120000 below has only 17 and 20, which gives Shift and
    // Super with no gap between them.
    const auto all = modifierKeysyms(0x1E0000);
    ASSERT_EQ(all.count, 4);
    EXPECT_THAT(all.keysyms, ElementsAre(XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Super_L));
    const auto commandShift = modifierKeysyms(0x120000);
    ASSERT_EQ(commandShift.count, 2);
    EXPECT_EQ(commandShift.keysyms[0], static_cast<std::uint32_t>(XK_Shift_L));
    EXPECT_EQ(commandShift.keysyms[1], static_cast<std::uint32_t>(XK_Super_L));
}

TEST(TextKeysyms, LatinOneAsItselfOtherCharactersAsUnicodeKeysyms) {
    // Beyond Latin-1 the keysym is 0x01000000 plus the code point, so U+20AC becomes 0x010020ac.
    EXPECT_THAT(keysymsForText("h\u00e9 \u20ac\U0001F600"),
                ElementsAre(XK_h, XK_eacute, XK_space, 0x010020ac, 0x0101f600));
}

TEST(TextKeysyms, OnlyLineFeedTabAndBackspaceAmongControlCharacters) {
    // The carriage return, escape, delete and U+0085 yield nothing, so e follows d directly.
    EXPECT_THAT(keysymsForText("a\nb\tc\bd\r\x1b\x7f\u0085e"),
                ElementsAre(XK_a, XK_Return, XK_b, XK_Tab, XK_c, XK_BackSpace, XK_d, XK_e));
    EXPECT_THAT(keysymsForText("\xff\xfe"), IsEmpty());  // not UTF-8
}

// A step is 50 units, and the remainder is carried separately for each axis. The arguments are
// horizontal then vertical, but Steps lists vertical first.
TEST(WheelSteps, SmallDeltasAddUpAndAGestureDropsTheRest) {
    WheelSteps wheel;
    EXPECT_EQ(wheel.add(0, 30), (WheelSteps::Steps{0, 0}));
    EXPECT_EQ(wheel.add(0, 30), (WheelSteps::Steps{1, 0}));   // 60: one step, 10 kept
    EXPECT_EQ(wheel.add(-20, -70), (WheelSteps::Steps{-1, 0}));  // -60: one step down
    EXPECT_EQ(wheel.add(-40, 0), (WheelSteps::Steps{0, -1}));  // -60 to the right
    wheel.reset();
    // The reset dropped the -10 left over vertically: 49 + 201 is 250, five steps, where the old
    // rest would have made it 240 and only four.
    EXPECT_EQ(wheel.add(0, 49), (WheelSteps::Steps{0, 0}));
    EXPECT_EQ(wheel.add(0, 201), (WheelSteps::Steps{5, 0}));
}

}  // namespace
}  // namespace orvia::x11
