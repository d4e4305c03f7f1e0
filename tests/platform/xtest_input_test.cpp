// Remote input on a private X server: the input service over the XTEST
// poster, judged by a small client that records the X events it receives.
#include <unistd.h>
#include <xcb/xcb.h>
#include <X11/keysym.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "platform/x11/x11_focus_observer.hpp"
#include "platform/x11/x11_window_geometry_source.hpp"
#include "platform/x11/xtest_input_poster.hpp"
#include "screen/input/remote_input_service.hpp"
#include "testing/child_process.hpp"
#include "testing/virtual_display.hpp"
#include "testing/x_event_recorder.hpp"

namespace orvia::testing {
namespace {

using Event = XEventRecorder::Event;
using Action = InputCommand::Action;
// In the X protocol the state field of a key or button event holds the modifiers and buttons as
// they were just before that event. A release of button 1 therefore still carries button1Mask, and
// the press of a modifier key does not show that modifier yet. The expectations below depend on
// this.
constexpr unsigned shiftMask = 1 << 0;
constexpr unsigned controlMask = 1 << 2;
constexpr unsigned button1Mask = 1 << 8;

class XTestInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here returns before anything is created. The test body is not run, but TearDown
        // still is, and there it resets empty pointers.
        if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
        // The display comes first because the recorder and the poster connect to it by its name.
        display = std::make_unique<VirtualDisplay>(800, 600);
        recorder = std::make_unique<XEventRecorder>(display->name(), 100, 80, 400, 300);
        poster = XTestInputPoster::create(main, display->name());
        input = std::make_unique<RemoteInputService>(poster, nullptr, [] { return true; }, clocks);
        input->setBounds(ScreenRect{100, 80, 400, 300});
    }
    // The clients go before the server they are connected to, in the reverse of the order in
    // SetUp.
    void TearDown() override {
        input.reset();
        poster.reset();
        recorder.reset();
        display.reset();
    }

    // A pointer command needs neither text, key code nor modifiers, so those stay empty or zero.
    static InputCommand at(Action action, double x, double y) { return InputCommand(action, x, y, "", 0, 0); }

    // The result keeps the order of recording, so front and back are the earliest and latest event
    // of that type.
    std::vector<Event> eventsOf(Event::Type type) const {
        std::vector<Event> found;
        for (const auto& event : recorder->events()) {
            if (event.type == type) found.push_back(event);
        }
        return found;
    }
    // Waits for at least `count` events rather than exactly that many. Surplus events do not block
    // it and show up afterwards, when a test compares the whole list. The result has to be
    // checked, since what follows may index into the events.
    bool waitForCount(Event::Type type, std::size_t count) {
        return recorder->waitFor([&](const std::vector<Event>& events) {
            return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const Event& event) {
                       return event.type == type;
                   })) >= count;
        });
    }
    // The whole mapping as xmodmap prints it. Two of these texts compare equal when every key code
    // has the same keysyms, which is how a test tells whether borrowed keys were given back.
    std::string keymap() const { return runProgram({"xmodmap", "-display", display->name(), "-pke"}, 30).output; }

    // Declared before `main`, which is constructed from it; members are initialised in the order
    // of their declaration. The input service gets the same clocks, so a test moves time for both
    // without sleeping.
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<XEventRecorder> recorder;
    std::shared_ptr<XTestInputPoster> poster;
    std::unique_ptr<RemoteInputService> input;
};

// The pixel is 100 + 0.25 * 400 = 200 across and 80 + 0.5 * 300 = 230 down.
TEST_F(XTestInputTest, AClickAtANormalisedPointLandsOnItsPixel) {
    input->handleInputCommand(at(Action::down, 0.25, 0.5));
    input->handleInputCommand(at(Action::up, 0.25, 0.5));
    // The release is posted last, so once it has been recorded the press before it has been too.
    ASSERT_TRUE(waitForCount(Event::Type::buttonRelease, 1));
    const auto presses = eventsOf(Event::Type::buttonPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].detail, 1u);
    EXPECT_EQ(presses[0].rootX, 200);
    EXPECT_EQ(presses[0].rootY, 230);
    EXPECT_EQ(eventsOf(Event::Type::buttonRelease)[0].state & button1Mask, button1Mask);
}

TEST_F(XTestInputTest, DoubleAndTripleClicksArriveAsQuickPressesAndRightClickAsButtonThree) {
    for (int i = 0; i < 3; ++i) {
        input->handleInputCommand(at(Action::down, 0.5, 0.5));
        input->handleInputCommand(at(Action::up, 0.5, 0.5));
        EXPECT_EQ(input->clickCount(), i + 1);
        // This moves virtual time only. A gap of 0.2 seconds is short enough for the next press to
        // join the series, so the count runs 1, 2, 3.
        clocks.advance(0.2);
    }
    input->handleInputCommand(at(Action::rightClick, 0.5, 0.5));
    // Three left clicks and one right click: the single rightClick command yields both a press and
    // a release.
    ASSERT_TRUE(waitForCount(Event::Type::buttonRelease, 4));
    std::vector<unsigned> buttons;
    for (const auto& press : eventsOf(Event::Type::buttonPress)) buttons.push_back(press.detail);
    EXPECT_THAT(buttons, ::testing::ElementsAre(1u, 1u, 1u, 3u));
}

TEST_F(XTestInputTest, ADragMovesWithTheButtonHeldAndReleasesAtItsEnd) {
    input->handleInputCommand(at(Action::down, 0.1, 0.1));
    input->handleInputCommand(at(Action::move, 0.3, 0.3));
    input->handleInputCommand(at(Action::move, 0.5, 0.5));
    input->handleInputCommand(at(Action::up, 0.5, 0.5));
    ASSERT_TRUE(waitForCount(Event::Type::buttonRelease, 1));
    const auto press = eventsOf(Event::Type::buttonPress).at(0);
    EXPECT_EQ(std::pair(press.rootX, press.rootY), std::pair(140, 110));
    // The number of motion events is left open. What counts is that the last one came while the
    // button was down and at the end point of the drag.
    const auto motions = eventsOf(Event::Type::motion);
    ASSERT_FALSE(motions.empty());
    EXPECT_EQ(motions.back().state & button1Mask, button1Mask);
    EXPECT_EQ(std::pair(motions.back().rootX, motions.back().rootY), std::pair(300, 230));
    const auto release = eventsOf(Event::Type::buttonRelease).at(0);
    EXPECT_EQ(std::pair(release.rootX, release.rootY), std::pair(300, 230));
}

TEST_F(XTestInputTest, PixelScrollingBecomesWheelStepsWithoutLosingSmallDeltas) {
    input->handleInputCommand(at(Action::move, 0.5, 0.5));  // the wheel turns where the pointer is
    // A scroll command carries its pixel deltas in the fields that hold the point for other
    // actions, which is why the pointer has to be placed over the window beforehand.
    auto scroll = [&](double dx, double dy, InputCommand::ScrollPhase phase) {
        InputCommand command(Action::scroll, dx, dy, "", 0, 0);
        command.scrollPhase = phase;
        input->handleInputCommand(command);
    };
    using Phase = InputCommand::ScrollPhase;
    // The amounts fit a step of 50 pixels: 30 gives nothing, 60 gives one step and leaves 10, and
    // 10 + 90 gives two more.
    scroll(0, 30, Phase::began);
    scroll(0, 30, Phase::changed);    // 60 pixels: one step up
    scroll(0, 90, Phase::changed);    // 150: two more
    scroll(-60, 0, Phase::changed);   // one step to the right
    scroll(0, -40, Phase::ended);     // the remainder goes with the gesture
    scroll(0, -50, Phase::began);     // one step down
    // Each wheel step is a press and a release of a wheel button, so three up, one right and one
    // down make five releases.
    ASSERT_TRUE(waitForCount(Event::Type::buttonRelease, 5));
    std::vector<unsigned> buttons;
    for (const auto& press : eventsOf(Event::Type::buttonPress)) buttons.push_back(press.detail);
    // By X convention button 4 is wheel up, 5 is down and 7 is right. A positive vertical delta
    // thus turns up and a negative horizontal one turns right.
    EXPECT_THAT(buttons, ::testing::ElementsAre(4u, 4u, 4u, 7u, 5u));
}

// `count` distinct characters that no key of the test server carries.
std::string distinctCharacters(std::size_t count) {
    std::string text;
    // X writes a Unicode character as the keysym 0x01000000 plus its code point, so these are
    // consecutive characters from U+4E00 on. Each takes three bytes in UTF-8, so the size of such
    // a string is three times `count`.
    for (std::size_t i = 0; i < count; ++i) text += textOfKeysym(0x01004e00 + static_cast<std::uint32_t>(i));
    return text;
}

TEST_F(XTestInputTest, TextArrivesExactlyAtABusyClientHoweverOftenTheSpareKeysAreBound) {
    // Taken before any text is typed, as the state that the restored mapping has to match.
    const auto before = keymap();
    // A client that reads its events late after each change of the mapping,
    // as a busy one does: a rebinding before it has read the earlier keys
    // would give it wrong characters.
    recorder = std::make_unique<XEventRecorder>(display->name(), 100, 80, 400, 300,
                                                XEventRecorder::Behaviour{true, 0.1});
    // The third text has more distinct characters than the spare keys hold at once. It ends with
    // its own first three again, after the spares have been bound to others, and the x between
    // them sits on an ordinary key. The last text repeats one character, which must arrive three
    // times.
    const std::pair<const char*, std::string> cases[] = {
        {"on keys", "Hello, world!\tA\n"},
        {"one binding", "h\u00e9llo \u20ac\U0001F600"},
        {"several bindings", distinctCharacters(70) + "x" + distinctCharacters(3)},
        {"again", "\u00e9\u00e9\u00e9"},
    };
    // The recorder keeps what it saw in the earlier cases, so the expectation grows along with it.
    std::string expected;
    for (const auto& [name, text] : cases) {
        input->handleInputCommand(InputCommand(Action::text, 0, 0, text, 0, 0));
        expected += text;
        EXPECT_TRUE(recorder->waitFor([&](const std::vector<Event>& events) {
            return XEventRecorder::typed(events).size() >= expected.size();
        }));
        EXPECT_EQ(recorder->typed(), expected) << name;
    }
    EXPECT_NE(keymap(), before);  // the spares are still bound for a moment
    // The restoring is delayed on the main executor's virtual clock, so it takes this step to set
    // it off. The mapping is then polled because it is read back from the server by a separate
    // program.
    main.advance(XTestInputPoster::restoreDelaySeconds);
    EXPECT_TRUE(waitUntil([&] { return keymap() == before; }, 10));
}

TEST_F(XTestInputTest, ATextThatWouldNeedRebindingIsNotTypedForAClientThatTakesNoPings) {
    // The client differs from the one in SetUp in not answering pings, so there is no way to learn
    // that it has read the earlier keys before the spares are bound anew.
    recorder = std::make_unique<XEventRecorder>(display->name(), 100, 80, 400, 300,
                                                XEventRecorder::Behaviour{false, 0});
    // Forty distinct characters need more than one binding, so the whole text is dropped, not just
    // the part beyond the first binding. No exception comes out of the call, as that would fail
    // the test.
    input->handleInputCommand(InputCommand(Action::text, 0, 0, distinctCharacters(40), 0, 0));
    // Two characters without a key fit in a single binding, so this text needs no answer from the
    // client.
    input->handleInputCommand(InputCommand(Action::text, 0, 0, "\u03b1\u03b2 ok", 0, 0));
    // Input arrives in the order it was given. Once "ok" is there, anything typed from the first
    // text would stand before it, and the comparison below would show it.
    EXPECT_TRUE(recorder->waitFor([&](const std::vector<Event>& events) {
        return XEventRecorder::typed(events).find("ok") != std::string::npos;
    }));
    EXPECT_EQ(recorder->typed(), "\u03b1\u03b2 ok");
}

TEST_F(XTestInputTest, TypingALongTextLeavesTheMainExecutorFreeAndLaterInputWaitsForIt) {
    recorder = std::make_unique<XEventRecorder>(display->name(), 100, 80, 400, 300,
                                                XEventRecorder::Behaviour{true, 0.2});
    const auto text = distinctCharacters(60);   // four bindings of the spares, each read late
    input->handleInputCommand(InputCommand(Action::text, 0, 0, text, 0, 0));
    // The command has been handed over, not typed.
    EXPECT_LT(recorder->typed().size(), text.size());
    // This click is handed over while the text is still being typed and has to queue behind it.
    input->handleInputCommand(at(Action::down, 0.5, 0.5));
    input->handleInputCommand(at(Action::up, 0.5, 0.5));
    ASSERT_TRUE(waitForCount(Event::Type::buttonRelease, 1));
    const auto events = recorder->events();
    EXPECT_EQ(XEventRecorder::typed(events), text);
    // From the first button press to the end there must be no key press: a character found there
    // would have been overtaken by the click.
    const auto press = std::find_if(events.begin(), events.end(),
                                    [](const Event& event) { return event.type == Event::Type::buttonPress; });
    EXPECT_TRUE(std::none_of(press, events.end(), [](const Event& event) { return event.type == Event::Type::keyPress; }));
}

TEST_F(XTestInputTest, TextBeyondWhatMayWaitToBeTypedIsRefused) {
    // A client that takes its time: the first text waits for it.
    recorder = std::make_unique<XEventRecorder>(display->name(), 100, 80, 400, 300,
                                                XEventRecorder::Behaviour{true, 1.0});
    input->handleInputCommand(InputCommand(Action::text, 0, 0, distinctCharacters(40), 0, 0));
    // 32 pieces of 8192 make 262144 characters, the most this test offers before it counts the
    // missing refusal as a failure.
    const std::string piece(8192, 'a');
    std::size_t taken = 0;
    try {
        // `taken` goes up only after a call has returned, so at the refusal it is the number of
        // pieces that were accepted.
        for (; taken < 32; ++taken) input->handleInputCommand(InputCommand(Action::text, 0, 0, piece, 0, 0));
        ADD_FAILURE() << "every text was taken";
    } catch (const OrviaError& error) {
        EXPECT_EQ(error.text(), InputEventPoster::keyboardEventText);
    }
    // A piece is refused when it no longer fits beside what is waiting. What was taken is
    // therefore short of the limit by at most one piece and the 40 characters of the first text,
    // which may still be waiting and count as characters, not as bytes.
    EXPECT_GE(taken * piece.size(), XTestInputPoster::maximumQueuedCharacters - piece.size() - 40);
    EXPECT_LE(taken * piece.size(), XTestInputPoster::maximumQueuedCharacters);
}

TEST_F(XTestInputTest, AKeyThisKeyboardLacksPostsNothingAndTheNextKeyStillArrives) {
    for (std::uint16_t key : {63, 66, 68, 70, 77, 93, 94, 95, 102, 104, 108, 112, 127})
        EXPECT_NO_THROW(input->handleInputCommand(InputCommand(Action::key, 0, 0, "", key, 0))) << key;
    // Key code 0 is the A key and serves as the end mark. Had one of the codes above posted
    // something, it would have been recorded before this key and would appear in the list.
    input->handleInputCommand(InputCommand(Action::key, 0, 0, "", 0, 0));
    ASSERT_TRUE(waitForCount(Event::Type::keyRelease, 1));
    std::vector<std::uint32_t> pressed;
    for (const auto& press : eventsOf(Event::Type::keyPress)) pressed.push_back(press.keysym);
    EXPECT_THAT(pressed, ::testing::ElementsAre(XK_a));
}

TEST_F(XTestInputTest, KeysArriveWithTheirModifiersHeldAndReleasedAfterwards) {
    input->handleInputCommand(InputCommand(Action::key, 0, 0, "", 0, 0x40000));    // Control-A
    input->handleInputCommand(InputCommand(Action::key, 0, 0, "", 8, 0x60000));    // Control-Shift-C
    input->sendShortcut(51, 0);                                                    // BackSpace
    // Control-A releases two keys, Control-Shift-C three and BackSpace one.
    ASSERT_TRUE(waitForCount(Event::Type::keyRelease, 6));
    std::vector<std::pair<std::uint32_t, unsigned>> pressed;
    for (const auto& press : eventsOf(Event::Type::keyPress)) pressed.emplace_back(press.keysym, press.state);
    // Shift goes down before Control, so the second Control_L already shows shiftMask. With Shift
    // held the key gives the capital XK_C.
    EXPECT_THAT(pressed, ::testing::ElementsAre(std::pair<std::uint32_t, unsigned>(XK_Control_L, 0),
                                                std::pair<std::uint32_t, unsigned>(XK_a, controlMask),
                                                std::pair<std::uint32_t, unsigned>(XK_Shift_L, 0),
                                                std::pair<std::uint32_t, unsigned>(XK_Control_L, shiftMask),
                                                std::pair<std::uint32_t, unsigned>(XK_C, shiftMask | controlMask),
                                                std::pair<std::uint32_t, unsigned>(XK_BackSpace, 0)));
    // Nothing stays down.
    EXPECT_EQ(eventsOf(Event::Type::keyRelease).back().state & (shiftMask | controlMask), 0u);
}

TEST_F(XTestInputTest, TheFocusObserverNamesTheFocusedWindowsProcessWithoutAndTheActiveOneWithAWindowManager) {
    auto observer = X11FocusObserver::create(main, display->name());
    int activations = 0;
    observer->setOnApplicationActivated([&] { ++activations; });
    // No window manager: the window holding the input focus.
    EXPECT_EQ(observer->frontmostProcessID(), static_cast<std::int32_t>(::getpid()));

    // What a window manager announces, and then does when no window is active.
    int screen = 0;
    XcbConnectionHandle connection(xcb_connect(display->name().c_str(), &screen));
    xcb_connection_t* c = connection.get();
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The 0 asks the server to create the atom if it does not exist yet, as on a fresh server
    // without a window manager. The length excludes the terminating zero.
    auto atom = [&](const char* name) {
        XcbReplyHandle<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::string(name).size()), name), nullptr));
        return reply->atom;
    };
    // A window manager proves its presence with a small window of its own: the root's
    // _NET_SUPPORTING_WM_CHECK names it, and the same property on that window names itself. The
    // loop below therefore sets both.
    const std::uint32_t check = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, check, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    for (const auto window : {root, check})
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 32,
                            1, &check);
    const std::uint32_t none = XCB_WINDOW_NONE;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &none);
    // XCB buffers requests, so without the flush the last property change could stay in this
    // process and the wait below would run out.
    xcb_flush(c);
    // The observer reports through the main executor, which has to be run on each round for the
    // callback to fire.
    ASSERT_TRUE(waitUntil([&] {
        main.runUntilIdle();
        return activations > 0;
    }, 10));
    // With a window manager announced, an active window of None means no process. The observer no
    // longer falls back on the input focus as it did above.
    EXPECT_FALSE(observer->frontmostProcessID());

    // Several property changes came before, so the count may be above one; the next wait asks for
    // an increase, not for a fixed number.
    const int before = activations;
    const std::uint32_t window = recorder->window();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &window);
    xcb_flush(c);
    ASSERT_TRUE(waitUntil([&] {
        main.runUntilIdle();
        return activations > before;
    }, 10));
    EXPECT_EQ(observer->frontmostProcessID(), static_cast<std::int32_t>(::getpid()));
}

TEST_F(XTestInputTest, ADisplayThatGoesAwayLeavesNothingToInjectAndNoError) {
    X11WindowGeometrySource geometry(X11WindowWatcher::start(display->name()));
    auto observer = X11FocusObserver::create(main, display->name());
    // These answers must exist first, or the empty ones after the server has stopped would prove
    // nothing. `focused` is kept to ask about a window whose server is gone.
    ASSERT_TRUE(geometry.frontmostProcessID());
    const auto focused = geometry.focusedWindow(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(focused);

    // The display keeps its number after its server is gone, so no X server
    // that another test starts meanwhile answers on it.
    recorder.reset();
    display->stopServer();
    // The watchers see the connection close.
    EXPECT_TRUE(waitUntil([&] { return !geometry.onScreenWindows() && !observer->frontmostProcessID(); }, 10));
    // With the connection closed, queries give empty results and input commands return without
    // throwing, including text that would need a spare key and a key with a modifier.
    EXPECT_NO_THROW({
        EXPECT_FALSE(geometry.frontmostProcessID());
        EXPECT_FALSE(geometry.focusedWindow(static_cast<std::int32_t>(::getpid())));
        EXPECT_FALSE(geometry.accessibilityFrame(*focused));
        EXPECT_FALSE(observer->frontmostProcessID());
        input->handleInputCommand(at(Action::down, 0.5, 0.5));
        input->handleInputCommand(InputCommand(Action::text, 0, 0, "\u00e9t\u00e9", 0, 0));
        input->handleInputCommand(InputCommand(Action::key, 0, 0, "", 0, 0x40000));
        input->releaseInput();
    });
}

}  // namespace
}  // namespace orvia::testing
