#pragma once
#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

namespace orvia::ui {

// Where a window saved at `saved` (its contents, without the title bar and
// borders that `decoration` adds around them) opens, given the available
// areas of the screens connected now (the primary first). A window that lies
// on the screens stays where it is. One that reaches past them (its screen
// was disconnected, or it was saved on a larger one) is moved onto the screen
// that shows most of it, by as little as it needs, or centred on the primary
// when no screen shows any of it; it is made smaller when that screen is, but
// never below `minimum`. Without screens it stays as saved.
QRect frameOnScreens(const QRect& saved, const QList<QRect>& screens, const QSize& minimum,
                     const QMargins& decoration = {});

}  // namespace orvia::ui
