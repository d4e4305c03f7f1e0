// The reference of the start-up benchmark's desktop figures: the least a
// Qt 6 desktop program with a window and a tray icon is. With --timer it also
// runs a timer at 60 Hz, as a program animating something would.
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QLabel window("Ready");
    window.resize(520, 660);
    window.show();
    QSystemTrayIcon tray(application.style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.show();
    QTimer timer;
    int ticks = 0;
    if (QApplication::arguments().contains("--timer")) {
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(1000 / 60);
    }
    return QApplication::exec();
}
