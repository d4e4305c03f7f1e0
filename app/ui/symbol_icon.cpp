#include "app/ui/symbol_icon.hpp"

#include <QApplication>
#include <QStyle>
#include <cstring>

namespace orvia::ui {

QIcon symbolIcon(const char* symbol) {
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
    };
    for (const Entry& entry : entries) {
        if (std::strcmp(entry.symbol, symbol) != 0) continue;
        return QIcon::fromTheme(entry.theme, QApplication::style()->standardIcon(entry.fallback));
    }
    return {};
}

}  // namespace orvia::ui
