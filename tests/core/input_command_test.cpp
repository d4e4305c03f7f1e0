/*
 * Tests the two gates an input command goes through: decoding from JSON, which checks types and
 * required fields, and validation, which checks the values against rules that depend on the
 * action. The validation tests build commands from small helpers, turn the result into a text and
 * compare it with the exact refusal. Since each rule has its own text, the tables also show which
 * rule wins when several are broken.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/input/input_command.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "tests/non_finite.hpp"

namespace orvia {
namespace {

using Action = InputCommand::Action;


const std::string drag = "Invalid drag travel.";
const std::string form = "Invalid input command.";
const std::string pointer = "Pointer outside source.";
const std::string scroll = "Scroll exceeds limit.";

// The defaults sit in the middle of the pointer range with text, key and modifiers empty or zero,
// so a table row fails just for the field it changes.
InputCommand command(Action action, double x = 0.5, double y = 0.5) { return InputCommand(action, x, y, "", 0, 0); }

// Works on its own copy and sets both offsets, because a command with one of them is refused.
InputCommand withDrag(InputCommand c, double dx, double dy) {
    c.dragOffsetX = dx;
    c.dragOffsetY = dy;
    return c;
}

// "" when the command passes, else the refusal's text.
std::string verdict(const InputCommand& c) {
    // Other exception types are not caught and would fail the test, so a refusal has to be an
    // OrviaError.
    try {
        c.validate();
    } catch (const OrviaError& e) {
        return e.what();
    }
    return "";
}

// The expected text is empty for a command that must pass.
struct Case {
    const char* what;
    InputCommand command;
    std::string expected;
};

TEST(InputCommandValidation, PointerRange) {
    // Both edges are included, so 0 and 1 pass. A NaN or infinite coordinate is a fault of form,
    // not of range. Release ignores the position: (9, -9) is accepted.
    const std::vector<Case> cases{
        {"move to (0, 0)", command(Action::move, 0, 0), ""},
        {"move to (1, 1)", command(Action::move, 1, 1), ""},
        {"move past the right edge", command(Action::move, 1.0000001, 0.5), pointer},
        {"move past the left edge", command(Action::move, -0.0001, 0.5), pointer},
        {"down below the bottom", command(Action::down, 0.5, 1.5), pointer},
        {"up above the top", command(Action::up, 0.5, -0.5), pointer},
        {"right click outside", command(Action::rightClick, 2, 2), pointer},
        {"move with NaN x", command(Action::move, nan, 0.5), form},
        {"move with infinite y", command(Action::move, 0.5, -inf), form},
        {"release anywhere", command(Action::release, 9, -9), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.command), c.expected) << c.what;
}

TEST(InputCommandValidation, ScrollRange) {
    // Scroll uses x and y as distances, so the 0 to 1 range does not apply. Each axis may reach
    // 1000 in either direction, and the limit itself passes.
    const std::vector<Case> cases{
        {"at the limit", command(Action::scroll, 1000, -1000), ""},
        {"past the limit", command(Action::scroll, 1000.5, 0), scroll},
        {"past the limit on y", command(Action::scroll, 0, -1000.01), scroll},
        {"outside 0...1 is fine", command(Action::scroll, 5, 0), ""},
        {"NaN", command(Action::scroll, 0, nan), form},
        {"infinite", command(Action::scroll, inf, 0), form},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.command), c.expected) << c.what;
}

TEST(InputCommandValidation, Form) {
    // Text commands need finite coordinates but no range, which is why (7, -3) passes.
    auto text = [](std::string t, double x = 0, double y = 0) { return InputCommand(Action::text, x, y, t, 0, 0); };
    auto key = [](std::uint16_t k, std::uint64_t m) { return InputCommand(Action::key, 0, 0, "", k, m); };
    // The text limit counts bytes: 2048 four-byte characters make 8192 and pass, 2049 make 8196
    // and fail. Modifiers may use bits 17 to 20, which together are 0x1E0000; a bit outside that
    // mask is refused. The last row shows that the text length is checked even for an action that
    // doesn't use text.
    const std::vector<Case> cases{
        {"text far outside the picture", text("hi", 7, -3), ""},
        {"text with infinite x", text("hi", inf, 0), form},
        {"text of 8192 bytes", text(std::string(8192, 'a')), ""},
        {"text of 8193 bytes", text(std::string(8193, 'a')), form},
        {"2048 four-byte characters", text([] {
             std::string s;
             for (int i = 0; i < 2048; ++i) s += "\xF0\x9F\x98\x80";
             return s;
         }()),
         ""},
        {"2049 four-byte characters", text([] {
             std::string s;
             for (int i = 0; i < 2049; ++i) s += "\xF0\x9F\x98\x80";
             return s;
         }()),
         form},
        {"key 127", key(127, 0), ""},
        {"key 128", key(128, 0), form},
        {"all four modifiers", key(1, 0x1E0000), ""},
        {"shift", key(1, 0x20000), ""},
        {"caps lock", key(1, 0x10000), form},
        {"function", key(1, 0x800000), form},
        {"low bit", key(1, 1), form},
        {"text on a pointer action", InputCommand(Action::move, 0.5, 0.5, std::string(8193, 'a'), 0, 0), form},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.command), c.expected) << c.what;
}

TEST(InputCommandValidation, DragTravel) {
    // The offsets come as a pair. One alone is refused even when its value is 0.
    auto onlyX = command(Action::move);
    onlyX.dragOffsetX = 0;
    auto onlyY = command(Action::move);
    onlyY.dragOffsetY = 0;
    // A move may carry up to 16 on each axis, a down must carry exactly (0, 0), and up and scroll
    // must carry none, so even zeros fail there. The drag rule runs first: an offset of 17 is
    // reported although the pointer is outside or NaN as well. With valid offsets of (1, 1), the
    // pointer fault shows again.
    const std::vector<Case> cases{
        {"move by (16, -16)", withDrag(command(Action::move), 16, -16), ""},
        {"move by (16.01, 0)", withDrag(command(Action::move), 16.01, 0), drag},
        {"move by (0, -16.01)", withDrag(command(Action::move), 0, -16.01), drag},
        {"down by (0, 0)", withDrag(command(Action::down), 0, 0), ""},
        {"down by (1, 0)", withDrag(command(Action::down), 1, 0), drag},
        {"down by (0, -0.5)", withDrag(command(Action::down), 0, -0.5), drag},
        {"up by (0, 0)", withDrag(command(Action::up), 0, 0), drag},
        {"scroll with offsets", withDrag(command(Action::scroll, 1, 1), 0, 0), drag},
        {"only x", onlyX, drag},
        {"only y", onlyY, drag},
        {"NaN offset", withDrag(command(Action::move), nan, 0), drag},
        {"infinite offset", withDrag(command(Action::move), 0, inf), drag},
        {"drag fault beats pointer range", withDrag(command(Action::move, 2, 2), 17, 0), drag},
        {"drag fault beats form", withDrag(command(Action::move, nan, 0), 17, 0), drag},
        {"valid drag, pointer outside", withDrag(command(Action::move, 2, 0.5), 1, 1), pointer},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.command), c.expected) << c.what;

    // Without offsets the drag rule passes for every action.
    for (const auto action : {Action::move, Action::down, Action::up, Action::rightClick, Action::scroll,
                              Action::text, Action::key, Action::release})
        EXPECT_EQ(verdict(command(action)), "") << json::enumName(action);
}

TEST(InputCommandValidation, FieldsThatAreNeverChecked) {
    auto c = command(Action::scroll, 3, 4);
    // Extreme values here must not matter to validation; it leaves the generation, the revision
    // and the phase alone.
    c.generation = std::numeric_limits<std::uint32_t>::max();
    c.pointerRevision = std::numeric_limits<std::uint64_t>::max();
    c.scrollPhase = InputCommand::ScrollPhase::cancelled;
    EXPECT_EQ(verdict(c), "");
    auto text = InputCommand(Action::text, 0, 0, "", 0, 0);
    // A scroll phase on a text command passes, and so does empty text.
    text.scrollPhase = InputCommand::ScrollPhase::began;
    EXPECT_EQ(verdict(text), "");
}

TEST(InputCommandRecord, Bodies) {
    // Holds the required fields except the action, without braces, so each row can put its own
    // keys in front. Rows that break one of these fields spell out the whole body instead.
    const std::string minimal = R"("generation":0,"x":0.5,"y":0.25,"text":"","key":0,"modifiers":0)";
    struct BodyCase {
        std::string body;
        bool decodes;
    };
    // 4294967296 is one past the largest 32-bit generation and 65536 one past the largest 16-bit
    // key; both are refused instead of wrapping to 0. Null is accepted for the optional fields but
    // not for the text, and unknown keys are ignored.
    const std::vector<BodyCase> cases{
        {R"({"action":"move",)" + minimal + "}", true},
        {R"({"action":"scroll","scrollPhase":"began",)" + minimal + "}", true},
        {R"({"action":"move","pointerRevision":null,"dragOffsetX":null,)" + minimal + "}", true},
        {R"({"action":"move","future":[1,2],)" + minimal + "}", true},
        {R"({"action":"teleport",)" + minimal + "}", false},
        {R"({"action":"Move",)" + minimal + "}", false},
        {R"({"action":"scroll","scrollPhase":"paused",)" + minimal + "}", false},
        {R"({)" + minimal + "}", false},
        {R"({"action":"move","generation":-1,"x":0,"y":0,"text":"","key":0,"modifiers":0})", false},
        {R"({"action":"move","generation":4294967296,"x":0,"y":0,"text":"","key":0,"modifiers":0})", false},
        {R"({"action":"key","generation":0,"x":0,"y":0,"text":"","key":65536,"modifiers":0})", false},
        {R"({"action":"key","generation":0,"x":0,"y":0,"text":"","key":1.5,"modifiers":0})", false},
        {R"({"action":"move","generation":0,"x":"0","y":0,"text":"","key":0,"modifiers":0})", false},
        {R"({"action":"move","generation":0,"y":0,"text":"","key":0,"modifiers":0})", false},
        {R"({"action":"move","generation":0,"x":0,"y":0,"key":0,"modifiers":0})", false},
        {R"({"action":"move","generation":0,"x":0,"y":0,"text":"","modifiers":0})", false},
        {R"({"action":"move","generation":0,"x":0,"y":0,"text":"","key":0})", false},
        {R"({"action":"move","generation":0,"x":0,"y":0,"text":null,"key":0,"modifiers":0})", false},
        {R"({"action":"move","dragOffsetX":"1",)" + minimal + "}", false},
    };
    for (const auto& c : cases) {
        // Adds the body to a failure message, since the rows have no label.
        SCOPED_TRACE(c.body);
        if (c.decodes)
            EXPECT_NO_THROW(json::decode<InputCommand>(c.body));
        else
            EXPECT_THROW(json::decode<InputCommand>(c.body), json::JsonError);
    }
}

TEST(InputCommandRecord, RoundTripsEveryField) {
    InputCommand c(Action::move, 0.25, 0.75, "", 0, 0);
    c.scrollPhase = InputCommand::ScrollPhase::changed;
    c.generation = 7;
    // The largest 64-bit value, 2^64 - 1. A double can't hold it exactly, so a number passed
    // through one on the way would come back different and fail the comparison.
    c.pointerRevision = 18446744073709551615ull;
    c.dragOffsetX = -1.5;
    c.dragOffsetY = 2;
    EXPECT_EQ(json::decode<InputCommand>(json::encode(c)), c);

    const InputCommand plain(Action::rightClick, 0, 1, "", 0, 0);
    // The expected body has no key for the phase, the revision or the offsets: unset optional
    // fields are left out, while an empty text and zeros are written.
    EXPECT_EQ(json::toValue(plain), json::parse(R"({"action":"rightClick","generation":0,"x":0.0,"y":1.0,)"
                                                R"("text":"","key":0,"modifiers":0})"));
    // A non-finite coordinate cannot be written.
    EXPECT_THROW(json::encode(command(Action::move, nan, 0)), json::JsonError);
}

}  // namespace
}  // namespace orvia
