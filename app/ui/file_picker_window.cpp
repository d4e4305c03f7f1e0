/*
 * Runs a file dialog as an awaitable task. `choose` creates the dialog as a child of the window,
 * has `configureFileDialog` set it up, opens it without blocking and suspends until the finished
 * signal resolves a completion with the cleaned paths, or with none. A guard object in the
 * coroutine frame takes the dialog down however the task ends. Window and dialog are held through
 * QPointer, since either may be deleted during the wait.
 */
#include "app/ui/file_picker_window.hpp"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>

#include "app/ui/plain_text.hpp"
#include "base/completion.hpp"

namespace orvia::ui {

namespace {

using Paths = std::vector<std::filesystem::path>;

// Closes the dialog when the waiting task ends for any reason.
class DialogCloser {
public:
    DialogCloser(QFileDialog* dialog, QMetaObject::Connection finished) : dialog_(dialog), finished_(finished) {}
    DialogCloser(const DialogCloser&) = delete;
    DialogCloser& operator=(const DialogCloser&) = delete;
    ~DialogCloser() {
        // Disconnected first, so that nothing the dialog emits from here on reaches the resolver.
        QObject::disconnect(finished_);
        // Null when the dialog was already deleted along with its parent window.
        if (!dialog_) return;
        dialog_->hide();
        // Deletion waits for the event loop, because one of the dialog's own signals may still be
        // on the call stack.
        dialog_->deleteLater();
    }

private:
    QPointer<QFileDialog> dialog_;
    QMetaObject::Connection finished_;
};

}  // namespace

void configureFileDialog(QFileDialog& dialog, const FilePickerWindow::Panel& panel) {
    // The item views and the grid layout used further down belong to Qt's widget dialog, so this
    // option has to be in place before they are looked up.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(QString::fromStdString(panel.title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Not the process's working folder, which a desktop launch leaves at "/".
    dialog.setDirectory(QDir::home());
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
    // Folder mode is for panels that take folders and no files; every other combination gets one
    // of the file modes below.
    const bool foldersOnly = panel.chooseFolders && !panel.chooseFiles;
    if (foldersOnly) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // Qt's folder mode chooses one folder; its views can select several,
        // and the dialog then hands them all back.
        if (panel.multipleSelection) {
            for (auto* view : dialog.findChildren<QAbstractItemView*>())
                if (view->objectName() == "listView" || view->objectName() == "treeView")
                    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    } else {
        dialog.setFileMode(panel.multipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!panel.message.empty()) {
        auto* message = plainTextLabel(QString::fromStdString(panel.message));
        message->setObjectName("panelMessage");
        message->setWordWrap(true);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            // Appends a row below the dialog's existing ones and spans all columns, which leaves
            // Qt's own arrangement untouched.
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        } else {
            message->setParent(&dialog);
        }
    }
}

Paths chosenPaths(const QStringList& selected) {
    Paths paths;
    for (const QString& entry : selected) {
        if (entry.isEmpty()) continue;
        // Cleaning works on the text alone: "/data/in/" and "/data/x/../in" both become "/data/in"
        // and so count as one entry, while symbolic links are not resolved.
        const QString absolute = QDir::cleanPath(QFileInfo(entry).absoluteFilePath());
        std::filesystem::path path(QFile::encodeName(absolute).toStdString());
        // A linear search rather than a set, because the order of selection must survive.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
    return paths;
}

QtFilePickerWindow::QtFilePickerWindow(QWidget* window) : window_(window) {}

Task<std::optional<Paths>> QtFilePickerWindow::choose(Panel panel) {
    if (!window_) co_return std::nullopt;
    auto* dialog = new QFileDialog(window_);
    configureFileDialog(*dialog, panel);
    dialog->setWindowModality(Qt::WindowModal);
    Completion<std::optional<Paths>> answer;
    const QMetaObject::Connection finished = QObject::connect(
        dialog, &QDialog::finished, dialog, [dialog, resolver = answer.resolver()](int result) {
            if (result == QDialog::Accepted) {
                resolver.resolve(std::optional<Paths>(chosenPaths(dialog->selectedFiles())));
            } else {
                resolver.resolve(std::optional<Paths>());
            }
        });
    // Declared after `answer` and therefore destroyed before it: the signal is disconnected while
    // the completion still exists.
    const DialogCloser closer(dialog, finished);
    dialog->open();
    try {
        co_return co_await answer;
    } catch (const CompletionDropped&) {
        // The dialog went with its window before the user answered.
        co_return std::nullopt;
    }
}

}  // namespace orvia::ui
