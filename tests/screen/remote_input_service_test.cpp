// The input service's own rules on a recording poster and virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"
#include "screen/input/remote_input_service.hpp"

namespace orvia::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Action = InputCommand::Action;
using Phase = InputCommand::ScrollPhase;

// Every event as a line of text.
class RecordingPoster final : public InputEventPoster {
public:
    std::vector<std::string> events;
    // Keys that canPressKey() denies; with an empty list each key can be pressed.
    std::vector<std::uint16_t> missingKeys;

    void movePointer(double x, double y, bool dragging, std::int64_t clickState) override {
        events.push_back(format(dragging ? "drag" : "move", x, y) + " state " + std::to_string(clickState));
    }
    void pressButton(MouseButton button, bool down, double x, double y, std::int64_t clickState) override {
        const std::string name = std::string(button == MouseButton::left ? "left" : "right") + (down ? "-down" : "-up");
        events.push_back(format(name, x, y) + " state " + std::to_string(clickState));
    }
    void scroll(std::int32_t dx, std::int32_t dy, std::optional<Phase> phase) override {
        // Indexed by the enumerator's value, so the order must match ScrollPhase. A scroll without
        // a phase ends after its numbers, as in "scroll 0,0".
        static const char* names[] = {"began", "changed", "ended", "cancelled"};
        events.push_back("scroll " + std::to_string(dx) + "," + std::to_string(dy) +
                         (phase ? std::string(" ") + names[static_cast<int>(*phase)] : ""));
    }
    bool canPressKey(std::uint16_t key) const override {
        return std::find(missingKeys.begin(), missingKeys.end(), key) == missingKeys.end();
    }
    void pressKey(std::uint16_t key, std::uint64_t flags) override {
        char line[64];
        // The cast matches %llx on platforms where std::uint64_t is unsigned long. The longest
        // line has 34 characters and fits the buffer.
        std::snprintf(line, sizeof line, "key %u flags 0x%llx", key, static_cast<unsigned long long>(flags));
        events.push_back(line);
    }
    void typeText(const std::string& text) override { events.push_back("text " + text); }

    static std::string format(const std::string& name, double x, double y) {
        char line[96];
        // Six decimals, because the cap just inside the rectangle's edge shows only in the fourth:
        // 299.9998 must not print as 300.
        std::snprintf(line, sizeof line, "%s %.6f,%.6f", name.c_str(), x, y);
        return line;
    }
};

// Lets a test choose the front application and keeps the service's callback so that the test can
// fire it by hand.
class FixedFocus final : public FocusObserver {
public:
    std::optional<std::int32_t> front;
    std::function<void()> callback;
    std::optional<std::int32_t> frontmostProcessID() const override { return front; }
    void setOnApplicationActivated(std::function<void()> c) override { callback = std::move(c); }
};

class RemoteInputServiceTest : public ::testing::Test {
protected:
    // Left 100, top 50, width 200, height 100. The point (0.5, 0.5) used throughout is therefore
    // 100 + 0.5 * 200 = 200 and 50 + 0.5 * 100 = 100.
    RemoteInputServiceTest() { input.setBounds(ScreenRect{100, 50, 200, 100}); }

    static InputCommand pointer(Action action, double x, double y) { return InputCommand(action, x, y, "", 0, 0); }
    // Scroll distances travel in the fields that hold the position for pointer commands.
    static InputCommand scrollBy(double dx, double dy, std::optional<Phase> phase) {
        InputCommand command(Action::scroll, dx, dy, "", 0, 0);
        command.scrollPhase = phase;
        return command;
    }
    // Setting the offsets is what makes a command part of a relative drag; offsets of zero count
    // as well.
    static InputCommand dragBy(Action action, double x, double y, double offsetX, double offsetY) {
        auto command = pointer(action, x, y);
        command.dragOffsetX = offsetX;
        command.dragOffsetY = offsetY;
        return command;
    }
    void click(double x, double y) {
        input.handleInputCommand(pointer(Action::down, x, y));
        input.handleInputCommand(pointer(Action::up, x, y));
    }
    // Empties the record, so that each check sees only the events since the last one.
    std::vector<std::string> take() { return std::exchange(poster->events, {}); }

    VirtualClocks clocks;
    std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
    std::shared_ptr<FixedFocus> focus = std::make_shared<FixedFocus>();
    bool allowed = true;
    // Declared last because it is built from the members above. The permission is asked through
    // the lambda, so a test can change `allowed` between commands.
    RemoteInputService input{poster, focus, [this] { return allowed; }, clocks};
};

TEST_F(RemoteInputServiceTest, PointsMapIntoTheRectangleAndAOneStaysInside) {
    input.handleInputCommand(pointer(Action::move, 0, 0));
    input.handleInputCommand(pointer(Action::move, 0.25, 0.5));
    // A coordinate of 1 is capped at 0.999999: 100 + 0.999999 * 200 = 299.9998 and 50 + 0.999999 *
    // 100 = 149.9999. At exactly 1 the point would lie on the far edge, outside the rectangle.
    input.handleInputCommand(pointer(Action::move, 1, 1));
    EXPECT_THAT(take(), ElementsAre("move 100.000000,50.000000 state 1", "move 150.000000,100.000000 state 1",
                                    "move 299.999800,149.999900 state 1"));
}

TEST_F(RemoteInputServiceTest, ClickStatesCountWithinHalfASecondAndStartOverAfter) {
    click(0.5, 0.5);
    clocks.advance(0.3);
    click(0.5, 0.5);
    clocks.advance(0.3);
    click(0.505, 0.5);  // one point away
    clocks.advance(0.51);
    click(0.5, 0.5);
    EXPECT_THAT(take(), ElementsAre("left-down 200.000000,100.000000 state 1", "left-up 200.000000,100.000000 state 1",
                                    "left-down 200.000000,100.000000 state 2", "left-up 200.000000,100.000000 state 2",
                                    "left-down 201.000000,100.000000 state 3", "left-up 201.000000,100.000000 state 3",
                                    "left-down 200.000000,100.000000 state 1",
                                    "left-up 200.000000,100.000000 state 1"));
}

TEST_F(RemoteInputServiceTest, APressThatStartsARelativeDragAlwaysHasStateOne) {
    click(0.5, 0.5);
    // Same place and no time passed, so an ordinary press would have state 2. The offsets, though
    // zero, mark it as a drag and reset the count.
    input.handleInputCommand(dragBy(Action::down, 0.5, 0.5, 0, 0));
    EXPECT_EQ(take().back(), "left-down 200.000000,100.000000 state 1");
    EXPECT_EQ(input.clickCount(), 1);
}

TEST_F(RemoteInputServiceTest, UpWithoutDownAndARelativeMoveWithoutAPressPostNothing) {
    input.handleInputCommand(pointer(Action::up, 0.5, 0.5));
    input.handleInputCommand(dragBy(Action::move, 0.5, 0.5, 0.1, 0.1));
    EXPECT_THAT(take(), IsEmpty());
    EXPECT_FALSE(input.held());
}

TEST_F(RemoteInputServiceTest, ADragFollowsItsAnchorWhateverTheRectangleDoesMeanwhile) {
    input.handleInputCommand(pointer(Action::down, 0.5, 0.5));
    // A new rectangle does not end the drag, which keeps the 200 by 100 one it began in. The
    // offset gives 200 + 0.25 * 200 = 250 and 100 - 0.5 * 100 = 50, and the position 0.9, 0.9 is
    // ignored. The plain move gives 250 and 75; the new rectangle would have made it 750 and 250.
    input.setBounds(ScreenRect{0, 0, 1000, 1000});
    input.handleInputCommand(dragBy(Action::move, 0.9, 0.9, 0.25, -0.5));  // anchor + (50, -50)
    input.handleInputCommand(pointer(Action::move, 0.75, 0.25));           // in the anchor's rectangle
    input.handleInputCommand(pointer(Action::up, 0.1, 0.1));                // where the pointer is
    EXPECT_THAT(take(), ElementsAre("left-down 200.000000,100.000000 state 1", "drag 250.000000,50.000000 state 1",
                                    "drag 250.000000,75.000000 state 1", "left-up 250.000000,75.000000 state 1"));
    EXPECT_FALSE(input.held());
}

TEST_F(RemoteInputServiceTest, RightClickWhileTheLeftButtonIsHeldLetsItGoFirst) {
    // The left button comes up where the pointer was, at (200, 100), before the right button goes
    // down at the new point. The two are never down together.
    input.handleInputCommand(pointer(Action::down, 0.5, 0.5));
    input.handleInputCommand(pointer(Action::rightClick, 0.25, 0.5));
    EXPECT_THAT(take(), ElementsAre("left-down 200.000000,100.000000 state 1", "left-up 200.000000,100.000000 state 1",
                                    "right-down 150.000000,100.000000 state 1",
                                    "right-up 150.000000,100.000000 state 1"));
}

// Whole points are posted and the rest is carried: 0.6 posts 0, then 1.2 posts 1 and keeps 0.2,
// then 1.1 posts 1. The end drops what is left in both directions. The last command proves it: had
// the 0.7 across been kept, 1.4 would have posted 1.
TEST_F(RemoteInputServiceTest, ScrollKeepsFractionsUntilTheGestureEnds) {
    input.handleInputCommand(scrollBy(0, 0.6, Phase::changed));
    input.handleInputCommand(scrollBy(0, 0.6, Phase::changed));
    input.handleInputCommand(scrollBy(0.7, 0.9, Phase::ended));  // 0.2 + 0.9: one more, then the rest goes
    input.handleInputCommand(scrollBy(0.7, 0.5, Phase::changed));
    EXPECT_THAT(take(), ElementsAre("scroll 0,0 changed", "scroll 0,1 changed", "scroll 0,1 ended",
                                    "scroll 0,0 changed"));
}

TEST_F(RemoteInputServiceTest, AReleaseEndsAnOpenGestureOnce) {
    input.handleInputCommand(scrollBy(0, 3, Phase::began));
    // The first release closes the gesture with an empty "ended" event and the second finds
    // nothing open. A scroll without a phase opens no gesture, so the last release posts nothing
    // either.
    input.releaseInput();
    input.releaseInput();
    input.handleInputCommand(scrollBy(0, 0.6, std::nullopt));
    input.releaseInput();
    EXPECT_THAT(take(), ElementsAre("scroll 0,3 began", "scroll 0,0 ended", "scroll 0,0"));
}

TEST_F(RemoteInputServiceTest, KeysAndTextLetHeldInputGoAndAKeyThisKeyboardLacksPostsNothing) {
    input.handleInputCommand(pointer(Action::down, 0.5, 0.5));
    input.handleInputCommand(InputCommand(Action::key, 0, 0, "", 0, 0x20000));
    input.handleInputCommand(InputCommand(Action::text, 0, 0, "h\u00e9llo \u20ac\U0001F600", 0, 0));
    EXPECT_THAT(take(), ElementsAre("left-down 200.000000,100.000000 state 1", "left-up 200.000000,100.000000 state 1",
                                    "key 0 flags 0x20000", "text h\u00e9llo \u20ac\U0001F600"));

    poster->missingKeys = {110};
    // No time has passed since the earlier press at this point, yet the state is 1 again: a button
    // let go by the service, not by an up command, does not lead on to a double click.
    input.handleInputCommand(pointer(Action::down, 0.5, 0.5));
    // A missing key is skipped without an error, with modifiers or without, so that one key does
    // not fail the command.
    EXPECT_NO_THROW(input.handleInputCommand(InputCommand(Action::key, 0, 0, "", 110, 0x20000)));
    EXPECT_NO_THROW(input.handleInputCommand(InputCommand(Action::key, 0, 0, "", 110, 0)));
    // Held input still goes first, as for any key.
    EXPECT_THAT(take(), ElementsAre("left-down 200.000000,100.000000 state 1", "left-up 200.000000,100.000000 state 1"));
}

TEST_F(RemoteInputServiceTest, WithoutAccessibilityOrARectangleNothingIsPostedAndHeldInputGoes) {
    input.handleInputCommand(pointer(Action::down, 0.5, 0.5));
    allowed = false;
    // The refused move still lets the left button go, since otherwise it would stay down for as
    // long as access is missing. The text that follows finds nothing held and posts nothing.
    input.handleInputCommand(pointer(Action::move, 0.1, 0.1));
    input.handleInputCommand(InputCommand(Action::text, 0, 0, "x", 0, 0));
    allowed = true;
    input.handleInputCommand(pointer(Action::down, 0.5, 0.5));
    // A rectangle without width cannot hold a point, so unlike a mere change of rectangle during a
    // drag it ends the press.
    input.setBounds(ScreenRect{100, 50, 0, 100});
    input.handleInputCommand(pointer(Action::move, 0.1, 0.1));
    EXPECT_THAT(take(), ElementsAre("left-down 200.000000,100.000000 state 1", "left-up 200.000000,100.000000 state 1",
                                    "left-down 200.000000,100.000000 state 1",
                                    "left-up 200.000000,100.000000 state 1"));
}

TEST_F(RemoteInputServiceTest, AnInvalidCommandIsRefusedWithItsText) {
    try {
        input.handleInputCommand(pointer(Action::move, 1.5, 0));
        ADD_FAILURE() << "no error";
    } catch (const OrviaError& error) {
        EXPECT_EQ(error.text(), "Pointer outside source.");
    }
    EXPECT_THAT(take(), IsEmpty());
}

TEST_F(RemoteInputServiceTest, ShortcutsNeedAccessibilityAndAValidKey) {
    input.sendShortcut(12, 0x140000);
    EXPECT_THAT(take(), ElementsAre("key 12 flags 0x140000"));

    // Turns the outcome into text, so that a call that wrongly succeeds fails the comparison with
    // "no error".
    auto failure = [&](std::uint16_t key, std::uint64_t modifiers) {
        try {
            input.sendShortcut(key, modifiers);
        } catch (const OrviaError& error) {
            return error.text();
        }
        return std::string("no error");
    };
    // Access is still allowed here, so these two refusals concern the shortcut itself.
    EXPECT_EQ(failure(9, 0x10000), "Invalid keyboard shortcut.");
    EXPECT_EQ(failure(127, 0), "Invalid keyboard shortcut.");
    input.handleInputCommand(pointer(Action::down, 0.5, 0.5));
    allowed = false;
    EXPECT_EQ(failure(9, 0x100000), RemoteInputService::shortcutsNeedAccessibilityText);
    // Held input goes, allowed or not.
    EXPECT_THAT(take(), ElementsAre("left-down 200.000000,100.000000 state 1", "left-up 200.000000,100.000000 state 1"));
}

TEST_F(RemoteInputServiceTest, TheFrontApplicationComesFromTheFocusObserver) {
    EXPECT_FALSE(input.frontmostProcessID());
    focus->front = 4242;
    EXPECT_EQ(input.frontmostProcessID(), 4242);
    bool called = false;
    input.setOnApplicationActivated([&] { called = true; });
    // Calling an empty std::function throws, so the test stops here if the service did not pass
    // its callback on.
    ASSERT_TRUE(focus->callback);
    focus->callback();
    EXPECT_TRUE(called);
}

}  // namespace
}  // namespace orvia::testing
