#include "app/ui/main_window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/branding.hpp"
#include "app/ui/host_panel.hpp"
#include "app/ui/plain_text.hpp"
#include "app/ui/window_frame.hpp"

namespace orvia::ui {

namespace {

constexpr const char* frameKey = "OrviaMainWindowDesign02";

// The version line, fixed at the bottom of the window below the scrolling
// content, on the window's background.
QWidget* versionFooter() {
    auto* footer = new QWidget;
    footer->setObjectName("versionFooter");
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::Window);
    auto* row = new QVBoxLayout(footer);
    row->setContentsMargins(0, 10, 0, 10);
    auto* label = plainTextLabel(QString::fromStdString(versionLabelText()));
    label->setObjectName("versionLabel");
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(QString::fromStdString(versionAccessibleText(bundleShortVersion(), bundleVersion())));
    QFont caption = label->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    label->setFont(caption);
    row->addWidget(label);
    return footer;
}

QList<QRect> availableScreenAreas() {
    QList<QRect> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) areas.append(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != primary) areas.append(screen->availableGeometry());
    return areas;
}

}  // namespace

MainWindow::MainWindow(HostPanel* panel, std::function<void()> quit) : panel_(panel), quit_(std::move(quit)) {
    setWindowTitle("Orvia");
    setObjectName("mainWindow");
    auto* scroll = new QScrollArea;
    scroll->setObjectName("contentScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content wraps to the window's width; it only ever scrolls down.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(panel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scroll, 1);
    layout->addWidget(versionFooter());
    setMinimumSize(520, 480);
    setMaximumSize(680, 1000);
    new QShortcut(QKeySequence("Ctrl+Q"), this, [this] { hideToMenuBar(); });
    new QShortcut(QKeySequence("Ctrl+Alt+Q"), this, [this] {
        if (quit_) quit_();
    });
    const QRect saved = QSettings().value(frameKey).toRect();
    if (saved.isValid()) {
        // The screen it was saved on may be gone: it opens where it can be seen.
        const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        setGeometry(frameOnScreens(saved.intersected(QRect(saved.topLeft(), maximumSize())), availableScreenAreas(),
                                   minimumSize(), QMargins(0, titleBar, 0, 0)));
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
