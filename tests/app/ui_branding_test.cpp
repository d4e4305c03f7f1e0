// The eye glyph fitted into rectangles, its odd-even fill, and the version
// label texts.
#include "app/ui/branding.hpp"

#include <gtest/gtest.h>

namespace orvia::ui {
namespace {

TEST(Branding, BrandColorIsTheSandTone) {
    const QColor color = brandColor();
    EXPECT_EQ(color.red(), 217);
    EXPECT_EQ(color.green(), 186);
    EXPECT_EQ(color.blue(), 124);
    EXPECT_EQ(color.alpha(), 255);
}

// The design box is 120 by 96, so a 240 by 96 rectangle gives the scale min(240/120, 96/96) = 1.
// The 120 spare units are split evenly, 60 on either side, which moves the path's first point from
// (7, 23) to (67, 23).
TEST(Branding, GlyphKeepsDesignSizeAndIsCentredInAWideRectangle) {
    const QPainterPath path = OrviaEye::glyphPath(QRectF(0, 0, 240, 96));
    ASSERT_GT(path.elementCount(), 0);
    EXPECT_DOUBLE_EQ(path.elementAt(0).x, 67);
    EXPECT_DOUBLE_EQ(path.elementAt(0).y, 23);
    EXPECT_EQ(path.fillRule(), Qt::OddEvenFill);
}

TEST(Branding, GlyphScalesIntoTheMarkFrame) {
    // The smaller ratio wins so that the glyph fits both ways: 28/120 = 0.2333 is below 24/96 =
    // 0.25, so the width limits it. The height then takes 96 * s = 22.4 of 24, and half of the
    // spare 1.6 is the 0.8 added to y below.
    const double s = 24.0 / 96.0 < 28.0 / 120.0 ? 24.0 / 96.0 : 28.0 / 120.0;
    ASSERT_NEAR(s, 0.23333, 1e-4);
    const QPainterPath path = OrviaEye::glyphPath(QRectF(0, 0, 28, 24));
    EXPECT_NEAR(path.elementAt(0).x, 7 * s, 1e-9);
    EXPECT_NEAR(path.elementAt(0).y, 23 * s + 0.8, 1e-9);
    // The design box fills the width and leaves 0.8 above and below.
    const QRectF box = QRectF(0, 0, 120, 96);
    const QRectF fitted(box.x() * s, box.y() * s + 0.8, box.width() * s, box.height() * s);
    EXPECT_NEAR(fitted.bottom(), 24 - 0.8, 1e-9);
}

// With no width or no height the scale is 0, so each point lands on the centre: (10, 45) for the
// first rectangle and (35, 20) for the second.
TEST(Branding, EmptyRectangleCollapsesOntoItsCentre) {
    for (const QRectF rect : {QRectF(10, 20, 0, 50), QRectF(10, 20, 50, 0)}) {
        const QPainterPath path = OrviaEye::glyphPath(rect);
        for (int i = 0; i < path.elementCount(); ++i) {
            EXPECT_DOUBLE_EQ(path.elementAt(i).x, rect.center().x());
            EXPECT_DOUBLE_EQ(path.elementAt(i).y, rect.center().y());
        }
    }
}

TEST(Branding, OddEvenFillPaintsPupilAndOutlineButNotTheInnerEye) {
    // The rectangle equals the design box, so the points below are plain design coordinates.
    const QPainterPath path = OrviaEye::glyphPath(QRectF(0, 0, 120, 96));
    EXPECT_TRUE(path.contains(QPointF(49.5, 44)));  // pupil
    EXPECT_FALSE(path.contains(QPointF(30, 45)));   // inside the inner eye, beside the pupil
    EXPECT_TRUE(path.contains(QPointF(12, 45)));    // between the inner eye and the outline
    EXPECT_FALSE(path.contains(QPointF(2, 2)));     // outside
}

TEST(Branding, VersionLabelsWithMissingParts) {
    struct Case {
        std::optional<std::string> shortVersion, build;
        std::string label, accessible;
    };
    // An em dash stands in for a missing part, while the words and brackets around it stay.
    const Case cases[] = {
        {"1.4", "27", "Version 1.4 (27)", "Version 1.4, build 27"},
        {"1.4", std::nullopt, "Version 1.4 (\u2014)", "Version 1.4, build \u2014"},
        {std::nullopt, std::nullopt, "Version \u2014 (\u2014)", "Version \u2014, build \u2014"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(versionLabelText(c.shortVersion, c.build), c.label);
        EXPECT_EQ(versionAccessibleText(c.shortVersion, c.build), c.accessible);
    }
}

}  // namespace
}  // namespace orvia::ui
