#pragma once
#include <QIcon>

namespace orvia::ui {

// The icon drawn for one of the window's symbol names ("folder", "plus",
// "externaldrive", ...): the icon theme's counterpart, or the style's closest
// standard icon when the theme has none. Unknown names give a null icon.
QIcon symbolIcon(const char* symbol);

}  // namespace orvia::ui
