#pragma once
#include <QString>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace orvia::ui {

// A label that shows `text` exactly as it stands: never as rich text, so that
// a name holding markup ("<b>", "<img>") is drawn as those characters.
// Every label of the window is made here, since most carry outside text
// (names, file names, statuses that quote them, notices).
QLabel* plainTextLabel(const QString& text = {});

// A plain-text label that wraps its lines to the width that the window gives
// it and asks for no width of its own: a word too long for the line (a name
// or a path without spaces) is cut at the window's edge instead of widening
// the content past it.
QLabel* wrappingLabel(const QString& text);

// A wrapping label named `name` (when given) for the window's tests; a
// secondary one is drawn in the lighter colour of placeholder text.
QLabel* namedLabel(const QString& text, const char* name = nullptr, bool secondary = false);

// The title of a menu item or a button that shows `text` as it stands: "&"
// is doubled, so that it is drawn instead of marking a shortcut key.
QString literalTitle(QString text);

// A button named `name` whose title shows `text` as it stands and that runs
// `action` (when set) on a click.
QPushButton* actionButton(const QString& text, const char* name, std::function<void()> action);

// The UTF-8 text as a QString.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace orvia::ui
