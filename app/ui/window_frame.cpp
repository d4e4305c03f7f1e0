/*
 * Fits a saved window rectangle to the screens connected now. The tests and moves use the outer
 * frame, decoration included, and the result is converted back to the contents' rectangle at the
 * end.
 */
#include "app/ui/window_frame.hpp"

#include <QRegion>
#include <algorithm>

namespace orvia::ui {

namespace {

// Widened before multiplying, so the product is not computed in int.
qint64 area(const QRect& rect) { return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height(); }

int clampInto(int position, int length, int start, int available) {
    // Too long for the screen: its start (title bar, left edge) stays on it.
    if (length >= available) return start;
    // For example, position 1800 and length 400 on 0 to 1920 give 1520.
    return std::clamp(position, start, start + available - length);
}

}  // namespace

QRect frameOnScreens(const QRect& saved, const QList<QRect>& screens, const QSize& minimum,
                     const QMargins& decoration) {
    if (screens.isEmpty()) return saved;
    const QRect outer = saved.marginsAdded(decoration);
    QRegion visible;
    for (const QRect& screen : screens) visible += screen;
    // Tested against the union, so a window spanning two adjoining screens counts as fully
    // visible.
    if (QRegion(outer).subtracted(visible).isEmpty()) return saved;

    const QRect* best = &screens.front();
    qint64 shown = 0;
    for (const QRect& screen : screens) {
        const qint64 overlap = area(screen.intersected(outer));
        if (overlap > shown) {
            shown = overlap;
            best = &screen;
        }
    }
    const QSize room = best->marginsRemoved(decoration).size();
    // The minimum is applied last and so wins over a screen that is too small for it.
    const QSize size = saved.size().boundedTo(room).expandedTo(minimum);
    QRect moved(outer.topLeft(), size.grownBy(decoration));
    if (shown == 0) moved.moveCenter(best->center());
    const QPoint corner(clampInto(moved.x(), moved.width(), best->x(), best->width()),
                        clampInto(moved.y(), moved.height(), best->y(), best->height()));
    return QRect(corner + QPoint(decoration.left(), decoration.top()), size);
}

}  // namespace orvia::ui
