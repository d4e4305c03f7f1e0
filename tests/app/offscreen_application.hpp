#pragma once
#include <QApplication>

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

}  // namespace orvia::ui
