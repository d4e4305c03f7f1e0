#pragma once
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <vector>

#include "session/ports/file_picker.hpp"

class QFileDialog;

namespace orvia::ui {

// The main window as the carrier of the folder and file panels: each panel
// is a file dialog, modal to the window only, so the event loop and the host
// keep running while it is open. Main thread only.
class QtFilePickerWindow final : public FilePickerWindow {
public:
    explicit QtFilePickerWindow(QWidget* window);

    // Shows the dialog and waits for it; none when it is cancelled, closed
    // with the window, or the window is gone. Cancelling the task closes it.
    Task<std::optional<std::vector<std::filesystem::path>>> choose(Panel panel) override;

private:
    QPointer<QWidget> window_;
};

// Sets `dialog` up to show `panel`: its title, confirm button, message, and
// whether files, folders and several of them may be chosen; it opens in the
// home folder. The dialog is
// Qt's own, not the platform's, so that the message and several folders at
// once can be offered.
void configureFileDialog(QFileDialog& dialog, const FilePickerWindow::Panel& panel);

// The dialog's chosen entries as paths for the host: absolute, with their
// names encoded as the file system stores them, in the dialog's order, each
// once; empty entries dropped.
std::vector<std::filesystem::path> chosenPaths(const QStringList& selected);

}  // namespace orvia::ui
