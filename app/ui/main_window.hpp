#pragma once
#include <QWidget>
#include <functional>

class QCloseEvent;
class QEvent;

namespace orvia::ui {

class HostPanel;

// The one main window. Closing or minimising it, or Ctrl+Q, only hides it
// (the host keeps running behind the status icon), or minimises it while no
// tray shows that icon; Ctrl+Alt+Q quits. Its frame is kept between runs.
class MainWindow final : public QWidget {
public:
    MainWindow(HostPanel* panel, std::function<void()> quit);

    HostPanel* panel() const { return panel_; }
    // Shows it (restoring it when minimised), in front.
    void present();
    void hideToMenuBar();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveFrame();

    HostPanel* panel_;
    std::function<void()> quit_;
};

}  // namespace orvia::ui
