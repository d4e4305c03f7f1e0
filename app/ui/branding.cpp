/*
 * Holds the eye glyph as a vector path and puts together the version texts. The glyph is traced
 * once in fixed design units, and `glyphPath` maps that one path into the caller's rectangle. The
 * two version parts are set at build time by macros and may each be absent, so they travel as
 * optionals until the label functions write a dash for a missing one.
 */
#include "app/ui/branding.hpp"

#include <QTransform>
#include <algorithm>

namespace orvia::ui {

namespace {

constexpr double designWidth = 120;
constexpr double designHeight = 96;
constexpr const char* emDash = "\u2014";

QPainterPath designGlyph() {
    QPainterPath path;
    // The band above the eye.
    path.moveTo(7, 23);
    path.cubicTo(36, 2, 77, 6, 111, 17);
    path.lineTo(116, 26);
    path.cubicTo(77, 15, 39, 13, 8, 29);
    path.closeSubpath();
    // The outline of the eye.
    path.moveTo(7, 45);
    path.cubicTo(34, 18, 61, 20, 87, 42);
    path.cubicTo(98, 42, 109, 37, 116, 35);
    path.lineTo(111, 44);
    path.lineTo(87, 49);
    path.cubicTo(60, 72, 32, 66, 7, 45);
    path.closeSubpath();
    // The inner eye.
    path.moveTo(18, 45);
    path.cubicTo(39, 29, 59, 30, 77, 45);
    path.cubicTo(57, 59, 37, 59, 18, 45);
    path.closeSubpath();
    // The pupil.
    path.addEllipse(QRectF(41, 34, 17, 20));
    // The drop below the eye.
    path.moveTo(30, 64);
    path.lineTo(40, 66);
    path.cubicTo(37, 78, 31, 87, 24, 93);
    path.lineTo(24, 80);
    path.closeSubpath();
    // The curl.
    path.moveTo(59, 65);
    path.lineTo(69, 62);
    path.cubicTo(74, 72, 77, 83, 89, 84);
    path.cubicTo(100, 85, 108, 80, 102, 75);
    path.cubicTo(100, 69, 94, 69, 93, 76);
    path.lineTo(88, 74);
    path.cubicTo(90, 62, 105, 63, 108, 71);
    path.cubicTo(119, 85, 103, 96, 90, 92);
    path.cubicTo(73, 89, 70, 74, 59, 65);
    path.closeSubpath();
    // Every contour goes into this one path, so the rule counts overlaps: a point in the pupil
    // lies inside three contours and is filled, one in the inner eye around it inside two and is
    // not.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

// Only an absent text becomes the dash; a present but empty one stays empty.
std::string orDash(const std::optional<std::string>& text) { return text ? *text : emDash; }

}  // namespace

QColor brandColor() { return QColor::fromRgb(217, 186, 124); }

QPainterPath OrviaEye::glyphPath(const QRectF& rect) {
    static const QPainterPath design = designGlyph();
    // The smaller ratio keeps the whole design box inside `rect`: 28 x 24 gives min(0.233, 0.25),
    // a glyph box 28 wide and 22.4 high. A negative side would mirror the glyph, so the scale
    // stops at 0.
    const double s = std::max(0.0, std::min(rect.width() / designWidth, rect.height() / designHeight));
    const QPointF mid = rect.center();
    // Brings the middle of the scaled box onto the middle of `rect`: for 28 x 24 at the origin the
    // shift is 14 - 60 * 0.233 = 0 across and 12 - 48 * 0.233 = 0.8 down.
    const QTransform fit(s, 0, 0, s, mid.x() - designWidth / 2 * s, mid.y() - designHeight / 2 * s);
    QPainterPath path = fit.map(design);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

std::optional<std::string> bundleShortVersion() {
#ifdef ORVIA_SHORT_VERSION
    return std::string(ORVIA_SHORT_VERSION);
#else
    return std::nullopt;
#endif
}

std::optional<std::string> bundleVersion() {
#ifdef ORVIA_BUILD_VERSION
    return std::string(ORVIA_BUILD_VERSION);
#else
    return std::nullopt;
#endif
}

std::string versionLabelText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
    return "Version " + orDash(shortVersion) + " (" + orDash(build) + ")";
}

std::string versionAccessibleText(const std::optional<std::string>& shortVersion,
                                  const std::optional<std::string>& build) {
    return "Version " + orDash(shortVersion) + ", build " + orDash(build);
}

std::string versionLabelText() { return versionLabelText(bundleShortVersion(), bundleVersion()); }

}  // namespace orvia::ui
