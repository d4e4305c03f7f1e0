#pragma once
#include <QObject>
#include <functional>

#include "app/ui/status_menu.hpp"

class QMenu;
class QSystemTrayIcon;

namespace orvia::ui {

// The status icon and its menu, rebuilt from the host's state each time it
// opens. The icon is made whether or not a tray runs: a tray that starts
// later gets it. Either click opens the menu.
class StatusIcon final : public QObject {
public:
    StatusIcon(std::function<HostState()> state, std::function<void(StatusMenuAction)> act);
    ~StatusIcon() override;

    // Fills `menu` with the rows for `state`.
    static void fillMenu(QMenu& menu, const std::vector<StatusMenuRow>& rows,
                         const std::function<void(StatusMenuAction)>& act);

private:
    std::function<HostState()> state_;
    std::function<void(StatusMenuAction)> act_;
    QMenu* menu_;
    QSystemTrayIcon* icon_;
};

// The icon's picture: the eye in the brand colour, 22 x 18.
QPixmap statusItemImage();

}  // namespace orvia::ui
