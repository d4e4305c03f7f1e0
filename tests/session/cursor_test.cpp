// The cursor clock: the pointer's place in the shared picture and its
// picture, sent to the controller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/session/host_fixture.hpp"

namespace orvia::testing {
namespace {

// Moves the session's cursor clock by hand and reads back what reached the controller. SetUp gives
// each test the same start: a window at (100, 50), 200 wide and 100 high, capture generation 3 and
// a 16 by 16 picture. A test then changes the fake capture or cursor service, calls tick() to pass
// one cursor interval, and decodes the result through states() and images(). Both return the whole
// history of the connection, so tests compare counts or look at the last entry.
class CursorTest : public HostFixture {
protected:
    void SetUp() override {
        pair({pairedPin});
        make();
        controller = connectController();
        media = connectMedia();
        services.capture->windowBounds = ScreenRect{100, 50, 200, 100};
        services.capture->currentGeneration = 3;
        services.cursor->picture = arrow(16, 16);
    }

    static CursorPicture arrow(int width, int height) {
        // Four bytes a pixel, so 16 by 16 needs 1024 bytes. The closing 2 and 3 are the hotspot.
        return CursorPicture{Bytes(static_cast<std::size_t>(width * height * 4), 0x7f), width, height, 2, 3};
    }
    void tick() { advance(ScreenSession::cursorInterval); }
    std::vector<CursorState> states() const {
        std::vector<CursorState> found;
        for (const auto& message : sentOfKind(controller, MessageKind::cursor))
            found.push_back(message.decode<CursorState>());
        return found;
    }
    std::vector<SystemCursorImage> images() const {
        std::vector<SystemCursorImage> found;
        for (const auto& message : sentOfKind(controller, MessageKind::cursorImage))
            found.push_back(message.decode<SystemCursorImage>());
        return found;
    }

    Peer controller;
    Peer media;
};

TEST_F(CursorTest, EveryTickSendsThePlaceInThePictureWithTheImageFirstWhenItChanged) {
    struct Row {
        const char* name;
        CursorLocation location;
        double x, y;
        bool visible;
    };
    // The place is the offset from the window's corner divided by its size: (200 - 100) / 200 =
    // 0.5 and (75 - 50) / 100 = 0.25. It is not clamped, so (-400, 500) gives -2.5 and 4.5. The
    // far edges count as outside: exactly 1, 1 is not visible.
    const Row rows[] = {
        {"TopLeftCorner", {100, 50}, 0, 0, true},
        {"Middle", {200, 75}, 0.5, 0.25, true},
        {"BottomRightCorner", {300, 150}, 1, 1, false},
        {"AnotherDisplay", {-400, 500}, -2.5, 4.5, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        services.cursor->location = row.location;
        tick();
        const auto last = states().back();
        EXPECT_EQ(last.generation, 3u);
        EXPECT_DOUBLE_EQ(last.x, row.x);
        EXPECT_DOUBLE_EQ(last.y, row.y);
        EXPECT_EQ(last.visible, row.visible);
        EXPECT_EQ(last.acknowledgedRevision, 0u);
    }
    EXPECT_EQ(states().size(), 4u);

    // The picture went once, before the first position.
    const auto all = sent(controller);
    // Both positions are found in the one list of sent messages, because separate lists by kind
    // would lose their relative order.
    const auto image = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.kind == MessageKind::cursorImage; });
    const auto position = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.kind == MessageKind::cursor; });
    ASSERT_NE(image, all.end());
    EXPECT_LT(image - all.begin(), position - all.begin());
    ASSERT_EQ(images().size(), 1u);
    const auto sentImage = images()[0];
    EXPECT_EQ(sentImage.generation, 3u);
    EXPECT_EQ(std::tie(sentImage.width, sentImage.height, sentImage.hotspotX, sentImage.hotspotY),
              std::make_tuple(16.0, 16.0, 2.0, 3.0));
    // Four ticks with the same picture cost one encoding.
    EXPECT_EQ(services.cursor->encodings, 1);
}

TEST_F(CursorTest, ANewPictureOrANewGenerationSendsThePictureAgain) {
    tick();
    tick();
    EXPECT_EQ(images().size(), 1u);
    auto changed = arrow(16, 16);
    // One byte differs while size and hotspot stay the same, so the change must be noticed from
    // the pixels.
    changed.pixels[5] = 0;
    services.cursor->picture = changed;
    tick();
    EXPECT_EQ(images().size(), 2u);
    // The picture stays as it was; the new generation alone must bring it again.
    services.capture->currentGeneration = 4;
    tick();
    ASSERT_EQ(images().size(), 3u);
    EXPECT_EQ(images().back().generation, 4u);
    EXPECT_EQ(states().back().generation, 4u);
}

TEST_F(CursorTest, AnOversizedOrUnencodablePictureIsNeverSentAndTriedOnEveryTick) {
    services.cursor->picture = arrow(300, 16);
    tick();
    tick();
    EXPECT_TRUE(images().empty());
    // One encoding for each of the two ticks: a refused picture is not remembered as done.
    EXPECT_EQ(services.cursor->encodings, 2);
    EXPECT_EQ(states().size(), 2u);  // the position goes all the same

    services.cursor->picture = arrow(16, 16);
    services.cursor->encodes = false;
    tick();
    EXPECT_TRUE(images().empty());
    // The picture has not changed since the failed tick, so it goes now only if that failure did
    // not mark it as sent.
    services.cursor->encodes = true;
    tick();
    EXPECT_EQ(images().size(), 1u);
}

TEST_F(CursorTest, NothingIsSentWithoutAPictureAreaOrDuringATransition) {
    services.capture->windowBounds.reset();  // a window off screen
    tick();
    // Zero width leaves nothing to divide the offset by.
    services.capture->windowBounds = ScreenRect{100, 50, 0, 100};
    tick();
    services.capture->windowBounds = ScreenRect{100, 50, 200, 100};
    // A transition: the start of a chosen source that has not ended yet.
    services.capture->sources = {CaptureSource("display:1", "Display", false)};
    deliver(controller, MessageKind::refreshSources);
    settle();
    // The held start keeps the transition open across the next tick, until the test resolves it.
    services.capture->holdStarts = true;
    deliverValue(controller, MessageKind::selectSource, SourceSelection{"display:1", std::nullopt});
    ASSERT_TRUE(Access::topic<ScreenSession>(*model).transitioning());
    tick();
    services.capture->heldStarts.front().resolve();
    settle();
    ASSERT_FALSE(Access::topic<ScreenSession>(*model).transitioning());
    // The transition is over, so this tick covers a cursor without a location.
    services.cursor->location.reset();
    tick();
    EXPECT_TRUE(states().empty());
    EXPECT_TRUE(images().empty());
}

TEST_F(CursorTest, TheAcknowledgedRevisionIsTheNewestAppliedPointerRevision) {
    // Without a noted revision the ticks report 0, as the first test expects.
    Access::topic<ScreenSession>(*model).notePointerRevision(41);
    tick();
    EXPECT_EQ(states().back().acknowledgedRevision, 41u);
}

}  // namespace
}  // namespace orvia::testing
