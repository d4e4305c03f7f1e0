#include "app/ui/main_window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/host_panel.hpp"

namespace orvia::ui {

namespace {

constexpr const char* frameKey = "OrviaMainWindowDesign02";

}  // namespace

MainWindow::MainWindow(HostPanel* panel, std::function<void()> quit) : panel_(panel), quit_(std::move(quit)) {
    setWindowTitle("Orvia");
    setObjectName("mainWindow");
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(panel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    setMinimumSize(520, 480);
    setMaximumSize(680, 1000);
    new QShortcut(QKeySequence("Ctrl+Q"), this, [this] { hideToMenuBar(); });
    new QShortcut(QKeySequence("Ctrl+Alt+Q"), this, [this] {
        if (quit_) quit_();
    });
    const QRect saved = QSettings().value(frameKey).toRect();
    if (saved.isValid()) {
        setGeometry(saved.intersected(QRect(saved.topLeft(), QSize(680, 1000))));
    } else {
        resize(520, 660);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - rect().center());
        }
    }
}

void MainWindow::present() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    panel_->expandPermissionsIfNeeded();
}

void MainWindow::hideToMenuBar() {
    // Without a tray nothing would bring a hidden window back: it is
    // minimised instead, to the window manager's task list.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    } else if (!isMinimized()) {
        setWindowState(windowState() | Qt::WindowMinimized);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hideToMenuBar();
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden instead, after this event. The minimised state is left
        // once the window is off the screen: asking the window manager to
        // restore it while it still minimises it can leave it minimised.
        QTimer::singleShot(0, this, [this] {
            if (!isMinimized()) return;
            hide();
            setWindowState(windowState() & ~Qt::WindowMinimized);
        });
    }
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    saveFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    saveFrame();
}

void MainWindow::saveFrame() {
    if (isVisible()) QSettings().setValue(frameKey, geometry());
}

}  // namespace orvia::ui
