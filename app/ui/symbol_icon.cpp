/*
 * Maps the window's symbol names to icons, asking the desktop theme first. The phone and the plus
 * fall back to pictures painted here, the other known names to a standard icon of the current
 * style. Both kinds of fallback are built before the theme is asked, since they are passed to
 * fromTheme as arguments.
 */
#include "app/ui/symbol_icon.hpp"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <cstring>

namespace orvia::ui {

namespace {

// Drawn in the text colour on 48 x 48, for themes without the picture; the
// style has none of these.
template <class Draw>
QIcon drawnIcon(Draw draw) {
    QPixmap picture(48, 48);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is read once and baked into the pixels, so an icon made before a palette change
    // keeps the old colour.
    draw(painter, QApplication::palette().color(QPalette::WindowText));
    return QIcon(picture);
}

// A phone's outline.
QIcon drawnPhone() {
    return drawnIcon([](QPainter& painter, const QColor& ink) {
        painter.setPen(QPen(ink, 3));
        // With a pen 3 wide the stroke reaches 1.5 to each side, so the outline covers x 12 to 36
        // and y 2 to 46, whole pixels inside the picture.
        painter.drawRoundedRect(QRectF(13.5, 3.5, 21, 41), 5, 5);
        painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(21, 38), QPointF(27, 38));
    });
}

// A plus sign.
QIcon drawnPlus() {
    return drawnIcon([](QPainter& painter, const QColor& ink) {
        painter.setPen(QPen(ink, 5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(24, 8), QPointF(24, 40));
        painter.drawLine(QPointF(8, 24), QPointF(40, 24));
    });
}

}  // namespace

QIcon symbolIcon(const char* symbol) {
    if (std::strcmp(symbol, "iphone") == 0) return QIcon::fromTheme("phone", drawnPhone());
    if (std::strcmp(symbol, "plus") == 0) return QIcon::fromTheme("list-add", drawnPlus());
    struct Entry {
        const char* symbol;
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
    static constexpr Entry entries[] = {
        {"folder", "folder", QStyle::SP_DirIcon},
        {"arrow.down.document", "document-save", QStyle::SP_ArrowDown},
        {"externaldrive", "drive-harddisk", QStyle::SP_DriveHDIcon},
        {"minus.circle", "list-remove", QStyle::SP_TitleBarMinButton},
        {"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
        {"speaker.wave.2.fill", "audio-volume-high", QStyle::SP_MediaVolume},
        {"speaker.slash.fill", "audio-volume-muted", QStyle::SP_MediaVolumeMuted},
    };
    for (const Entry& entry : entries) {
        // Compares the characters, not the pointers, so a name built at run time matches too.
        if (std::strcmp(entry.symbol, symbol) != 0) continue;
        return QIcon::fromTheme(entry.theme, QApplication::style()->standardIcon(entry.fallback));
    }
    return {};
}

}  // namespace orvia::ui
