#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>

namespace orvia::ui {

// The one QApplication of the test program, on the offscreen platform. Kept
// to the end of the process: Qt's own exit routines must not run after it is
// gone.
inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

// The same application, with the window's saved frame kept in a folder of
// the test's own rather than in the user's settings.
inline QApplication& applicationWithOwnSettings() {
    QApplication& instance = offscreenApplication();
    static auto* settings = new QTemporaryDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings->path());
    return instance;
}

// Delivers what the last steps posted, deferred deletions among them.
inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs the event loop until `done` or five seconds pass.
template <class Done>
void runEventsUntil(Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace orvia::ui
