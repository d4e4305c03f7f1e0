#pragma once
#include <functional>
#include <memory>

namespace orvia {

class HostModel;
namespace ui {
class MainWindow;
}

// The host as a desktop application in the running QApplication: the Qt event
// loop is the main executor; the main window, the status icon and the volume
// panel follow the host. Built and used on the Qt main thread.
class DesktopHost {
public:
    // Readies the running QApplication for the host: it keeps running with no
    // window shown, and its settings carry the application's name.
    static void prepareApplication();

    // `exit` ends the application once a quit has said farewell to the phone.
    DesktopHost(bool diagnose, std::function<void()> exit);
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    HostModel& model();
    ui::MainWindow& window();
    // The user's quit (the menu, Ctrl+Alt+Q, SIGTERM or SIGINT); later ones
    // change nothing.
    void quit();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The desktop application on the display; returns the exit status when the
// user quits or on SIGTERM.
int runDesktopHost(bool diagnose);

}  // namespace orvia
