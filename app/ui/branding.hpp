#pragma once
#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <optional>
#include <string>

namespace orvia::ui {

// The brand colour, sRGB (217, 186, 124).
QColor brandColor();

// The eye glyph fitted into `rect`: its 120 x 96 design box scaled uniformly
// and centred. Filled with the odd-even rule, the inner eye cuts a hole into
// the outline and the pupil inside it is solid again.
struct OrviaEye {
    static QPainterPath glyphPath(const QRectF& rect);
};

// The program's short version and build number; absent when not known.
std::optional<std::string> bundleShortVersion();
std::optional<std::string> bundleVersion();

// "Version 1.4 (27)"; a missing part reads as an em dash.
std::string versionLabelText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);
// "Version 1.4, build 27", for accessibility.
std::string versionAccessibleText(const std::optional<std::string>& shortVersion,
                                  const std::optional<std::string>& build);
// The program's own version label.
std::string versionLabelText();

}  // namespace orvia::ui
