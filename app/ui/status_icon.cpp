/*
 * Puts an icon in the system tray and keeps its menu in step with the host. Rows arrive from
 * statusMenuRows as plain data, and fillMenu turns them into Qt actions that report back through
 * act_. The menu is filled once during construction and again on each aboutToShow, so state_ is
 * asked afresh at every opening.
 */
#include "app/ui/status_icon.hpp"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/ui/branding.hpp"
#include "app/ui/plain_text.hpp"

namespace orvia::ui {

QPixmap statusItemImage() {
    QPixmap image(22, 18);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(OrviaEye::glyphPath(QRectF(0, 0, 22, 18).adjusted(1, 1, -1, -1)), brandColor());
    return image;
}

StatusIcon::StatusIcon(std::function<HostState()> state, std::function<void(StatusMenuAction)> act)
    : state_(std::move(state)), act_(std::move(act)), menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
    icon_->setIcon(QIcon(statusItemImage()));
    icon_->setToolTip("Orvia");
    icon_->setContextMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this,
            [this] { fillMenu(*menu_, statusMenuRows(state_(), versionLabelText()), act_); });
    fillMenu(*menu_, statusMenuRows(state_(), versionLabelText()), act_);
    // A left click opens the same menu as the right one.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    // Shown now when there is a tray, else as soon as one appears.
    icon_->show();
}

// The icon is a child of this object, but a QMenu takes only a widget as parent and setContextMenu
// does not take ownership, so the menu is deleted by hand.
StatusIcon::~StatusIcon() { delete menu_; }

void StatusIcon::fillMenu(QMenu& menu, const std::vector<StatusMenuRow>& rows,
                          const std::function<void(StatusMenuAction)>& act) {
    // Clearing also deletes the actions the menu owns, and their connections with them, so
    // refilling leaves no duplicates.
    menu.clear();
    for (const auto& row : rows) {
        if (row.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(literalTitle(QString::fromStdString(row.title)));
        action->setEnabled(row.enabled);
        if (!row.shortcut.empty()) action->setShortcut(QKeySequence(QString::fromStdString(row.shortcut)));
        if (row.action != StatusMenuAction::none) {
            // Copies the callback and the action value: the rows may be a temporary that is gone
            // by the time of the click.
            QObject::connect(action, &QAction::triggered, &menu, [act, which = row.action] { act(which); });
        }
    }
}

}  // namespace orvia::ui
