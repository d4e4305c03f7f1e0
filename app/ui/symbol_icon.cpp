#include "app/ui/symbol_icon.hpp"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <cstring>

namespace orvia::ui {

namespace {

// A phone's outline, for themes without a phone: the style has no picture
// of one.
QIcon drawnPhone() {
    QPixmap picture(48, 48);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    painter.setPen(QPen(ink, 3));
    painter.drawRoundedRect(QRectF(13.5, 3.5, 21, 41), 5, 5);
    painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(21, 38), QPointF(27, 38));
    return QIcon(picture);
}

}  // namespace

QIcon symbolIcon(const char* symbol) {
    if (std::strcmp(symbol, "iphone") == 0) return QIcon::fromTheme("phone", drawnPhone());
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
        {"plus", "list-add", QStyle::SP_FileDialogNewFolder},
        {"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
        {"speaker.wave.2.fill", "audio-volume-high", QStyle::SP_MediaVolume},
        {"speaker.slash.fill", "audio-volume-muted", QStyle::SP_MediaVolumeMuted},
    };
    for (const Entry& entry : entries) {
        if (std::strcmp(entry.symbol, symbol) != 0) continue;
        return QIcon::fromTheme(entry.theme, QApplication::style()->standardIcon(entry.fallback));
    }
    return {};
}

}  // namespace orvia::ui
