// The volume panel's contents and place, and when it hides.
#include "app/ui/volume_indicator.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/manual_executor.hpp"

namespace orvia::ui {
namespace {

// A status passes through presentVolume, which yields a level, text and symbol or nothing, and
// VolumeIndicator then shows the result on a VolumePanelView and hides it after a delay.
// RecordingPanel takes the place of the real panel and ManualExecutor that of real time, so the
// delays are tested exactly and without waiting. The panel's position is computed separately by
// volumePanelOrigin from the available area and the panel's size.
UtilityStatus withVolume(std::optional<double> volume, std::optional<bool> muted = std::nullopt) {
    UtilityStatus status;
    status.volume = volume;
    status.muted = muted;
    return status;
}

TEST(VolumePresentation, LevelsTextAndIcons) {
    struct Case {
        std::optional<double> volume;
        std::optional<bool> muted;
        double level;
        std::string text;
    };
    // 12.5 percent reads "13%", so the half rounds up. 1.7 and -0.2 are clamped to 1 and 0, and
    // muting forces the level to 0 whatever the volume is.
    const Case cases[] = {
        {0.125, std::nullopt, 0.125, "13%"}, {0.5, false, 0.5, "50%"}, {1.7, std::nullopt, 1.0, "100%"},
        {-0.2, std::nullopt, 0.0, "0%"},     {0.6, true, 0.0, "Muted"}, {0.6, std::nullopt, 0.6, "60%"},
    };
    for (const auto& c : cases) {
        const auto shown = presentVolume(withVolume(c.volume, c.muted));
        ASSERT_TRUE(shown);
        EXPECT_DOUBLE_EQ(shown->level, c.level) << c.text;
        EXPECT_EQ(shown->text, c.text);
        EXPECT_EQ(shown->muted, c.text == "Muted");
        EXPECT_EQ(shown->description, shown->muted ? "Muted" : "Volume");
        EXPECT_EQ(shown->symbol, shown->muted ? "speaker.slash.fill" : "speaker.wave.2.fill");
    }
    // Without a finite number there is nothing to present; infinity is rejected, not clamped to
    // 100% as 1.7 is.
    EXPECT_FALSE(presentVolume(withVolume(std::nullopt)));
    EXPECT_FALSE(presentVolume(withVolume(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_FALSE(presentVolume(withVolume(std::numeric_limits<double>::infinity())));
}

TEST(VolumePresentation, PanelSitsSixteenFromTheTopRight) {
    // A 1440 x 900 screen whose bottom 25 are taken: the panel's bottom-left
    // corner counted from the screen's bottom is (1172, 832).
    const QPoint origin = volumePanelOrigin(QRect(0, 0, 1440, 875), QSize(252, 52));
    EXPECT_EQ(origin, QPoint(1172, 16));
    // Qt counts y downwards from the top, so 900 - 16 - 52 gives the same corner measured from the
    // bottom.
    EXPECT_EQ(900 - origin.y() - 52, 832);
    // A screen with a top bar and an offset.
    EXPECT_EQ(volumePanelOrigin(QRect(1920, 30, 1280, 994), QSize(252, 52)), QPoint(1920 + 1280 - 268, 46));
}

// An empty shown means the panel is hidden, while shows counts the calls to show, so a repeated
// display can be told from one that merely stayed.
struct RecordingPanel : VolumePanelView {
    std::optional<VolumePresentation> shown;
    int shows = 0;
    void show(const VolumePresentation& presentation) override {
        shown = presentation;
        ++shows;
    }
    void hide() override { shown.reset(); }
};

class VolumeIndicatorTest : public ::testing::Test {
protected:
    // The order matters: main is built on clocks and indicator on main and panel, and destruction
    // runs in reverse, so indicator goes first.
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    RecordingPanel panel;
    VolumeIndicator indicator{main, panel};
};

TEST_F(VolumeIndicatorTest, HidesOnePointTwoSecondsAfterTheLastChange) {
    indicator.showVolume(withVolume(0.3));
    main.advance(1.0);
    indicator.showVolume(withVolume(0.4));
    ASSERT_TRUE(panel.shown);
    EXPECT_EQ(panel.shown->text, "40%");
    // The second change at 1.0 restarts the delay, moving the end from 1.2 to 2.2: the panel is
    // still up at 2.19 and gone at 2.21.
    main.advance(1.19);
    EXPECT_TRUE(panel.shown);
    main.advance(0.02);
    EXPECT_FALSE(panel.shown);
}

TEST_F(VolumeIndicatorTest, NoStatusHidesAtOnce) {
    indicator.showVolume(withVolume(0.3));
    indicator.showVolume(std::nullopt);
    EXPECT_FALSE(panel.shown);
    // Running past the first change's 1.2 seconds shows that nothing brings the panel back.
    main.advance(2);
    EXPECT_FALSE(panel.shown);
    EXPECT_EQ(panel.shows, 1);
}

TEST_F(VolumeIndicatorTest, StatusWithoutVolumeKeepsThePendingDismissal) {
    indicator.showVolume(withVolume(0.3));
    main.advance(0.5);
    indicator.showVolume(withVolume(std::nullopt));
    indicator.showVolume(withVolume(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(panel.shows, 1);
    // This reaches 1.21 seconds after the only display. Had either unusable status restarted the
    // delay, the panel would have stayed until 1.7.
    main.advance(0.71);
    EXPECT_FALSE(panel.shown);
}

}  // namespace
}  // namespace orvia::ui
