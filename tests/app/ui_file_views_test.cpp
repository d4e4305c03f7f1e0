// The window's file rows, its File Access section and the file dialogs
// behind the host's folder and file panels, offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>

#include "app/ui/available_folders_view.hpp"
#include "app/ui/file_picker_window.hpp"
#include "app/ui/file_status_view.hpp"
#include "app/ui/host_panel.hpp"
#include "app/ui/qt_executor.hpp"
#include "testing/pump_until.hpp"
#include "testing/temporary_folder.hpp"
#include "tests/app/offscreen_application.hpp"

namespace orvia::ui {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Collects the non-empty label texts under a widget, parents before their children and siblings in
// order of creation. Hidden labels count too, and button texts do not, as buttons are not labels.
QStringList texts(const QWidget& widget) {
    QStringList out;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        if (!label->text().isEmpty()) out << label->text();
    return out;
}

// Frees the widgets that were handed to deleteLater(). Outside a running event loop
// processEvents() leaves those deletions queued, so they have to be sent by hand; the null
// receiver means the queued deletions of all objects.
void settleDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A test edits `state`, builds a view from it with make() and clicks its buttons; the actions only
// count their calls. The counters belong to the fixture, so they add up over several views in one
// test.
class FileStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        offscreenApplication();
        actions.endFileTransfer = [this] { ++ended; };
        actions.revealReceivedFiles = [this] { ++revealed; };
    }
    // Inside a parent, as in the window, so that hiding itself shows.
    HostFileStatus* make() {
        // Replacing the holder deletes the previous one together with its view, so pointers from
        // an earlier make() are dead after this line. The holder owns the returned view.
        holder = std::make_unique<QWidget>();
        return new HostFileStatus(state, actions, holder.get());
    }
    // Asks whether the view would show if the holder did. The holder is mostly left unshown, and
    // isVisible() would then be false whatever the view decided about itself.
    bool shown(QWidget* view) const { return view->isVisibleTo(holder.get()); }

    std::unique_ptr<QWidget> holder;
    HostState state;
    FileStatusActions actions;
    int ended = 0, revealed = 0;
};

TEST_F(FileStatusTest, AFileArrivingCanBeCancelledAndTheRowsGoWhenItEnds) {
    state.receivingFile = true;
    auto* view = make();
    EXPECT_TRUE(shown(view));
    EXPECT_TRUE(texts(*view).contains(QString::fromUtf8("Receiving file\u2026")));
    auto* cancel = view->findChild<QPushButton*>("cancelTransferButton");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel Transfer");
    cancel->click();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(view->findChild<QPushButton*>("revealReceivedFilesButton"));

    state.receivingFile = false;
    // The end of the transfer is shown by building a second view from the changed state. `cancel`
    // went with the first view and must not be used from here on.
    view = make();
    EXPECT_FALSE(shown(view));
    EXPECT_FALSE(view->findChild<QPushButton*>("cancelTransferButton"));
    EXPECT_FALSE(texts(*view).contains(QString::fromUtf8("Receiving file\u2026")));
}

TEST_F(FileStatusTest, TheFinderButtonNamesOneFileOrCountsSeveral) {
    struct Case {
        Paths files;
        const char* text;
    };
    // One file is named by the last part of its path, and several are counted. The last case holds
    // UTF-8 bytes in the path, which have to reach the button as the same accented letter.
    const Case cases[] = {
        {{"/home/ada/Downloads/Report.pdf"}, "Show Report.pdf in Finder"},
        {{"/home/ada/Downloads/a.jpg", "/home/ada/Downloads/b.jpg", "/home/ada/Downloads/c (1).jpg"},
         "Show 3 files in Finder"},
        {{"/home/ada/Downloads/Caf\xc3\xa9 menu.txt"}, "Show Caf\xc3\xa9 menu.txt in Finder"},
    };
    for (const Case& c : cases) {
        state.receivedFiles = c.files;
        auto* view = make();
        EXPECT_TRUE(shown(view));
        auto* reveal = view->findChild<QPushButton*>("revealReceivedFilesButton");
        ASSERT_TRUE(reveal) << c.text;
        EXPECT_EQ(reveal->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(reveal->property("symbol").toString(), "folder");
        EXPECT_FALSE(view->findChild<QPushButton*>("cancelTransferButton"));
        reveal->click();
    }
    // Three cases with one click each.
    EXPECT_EQ(revealed, 3);
}

TEST_F(FileStatusTest, ALongFileNameIsCutInTheMiddleButStaysWholeForTheReader) {
    // The file name is 210 characters long, far too wide for the 240 pixels given below.
    state.receivedFiles = {"/home/ada/Downloads/" + std::string(200, 'x') + ".final.pdf"};
    auto* view = make();
    holder->resize(240, 80);
    view->resize(240, 80);
    // The button learns its real width once the layout has run, so the view is shown and the
    // events processed before its text is read.
    holder->show();
    QCoreApplication::processEvents();
    auto* reveal = view->findChild<QPushButton*>("revealReceivedFilesButton");
    // Only the file name is shortened: the words around it and the name's extension survive, with
    // the ellipsis between them. The accessible name keeps the full text.
    EXPECT_TRUE(reveal->text().startsWith("Show xxx"));
    EXPECT_TRUE(reveal->text().endsWith(".pdf in Finder")) << reveal->text().toStdString();
    EXPECT_TRUE(reveal->text().contains(QString::fromUtf8("\u2026")));
    EXPECT_EQ(reveal->accessibleName(), "Show " + QString(200, 'x') + ".final.pdf in Finder");
}

// Every call makes a new id, so two folders with the same path still differ and a removal can be
// traced to its row.
HostFileLibrary::Folder folder(const char* path) { return {Uuid::random(), path}; }

// A test fills `library`, builds the section from it and clicks. The actions record what they were
// given and leave `library` as it is, so a change shows when the test builds another view.
class AvailableFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        offscreenApplication();
        actions.setShowingFileLibrary = [this](bool open) { toggles.push_back(open); };
        actions.turnOff = [this] { ++turnedOff; };
        actions.removeFolder = [this](const Uuid& id) { removed.push_back(id); };
        actions.addFolder = [this] { ++added; };
    }
    // The section is built without a parent, so the returned pointer owns it.
    std::unique_ptr<HostAvailableFolders> make(bool expanded = true) {
        return std::make_unique<HostAvailableFolders>(expanded, library, actions);
    }
    static QString status(const QWidget& view) {
        // The heading carries its title and status as properties, not as labels, so they do not
        // turn up in texts().
        return view.findChild<QToolButton*>("fileAccessHeading")->property("status").toString();
    }

    FileLibraryState library;
    FileAccessActions actions;
    std::vector<bool> toggles;
    int turnedOff = 0, added = 0;
    std::vector<Uuid> removed;
};

// The status follows the allowed peers and not the folders: one folder is added here, but no peer
// is allowed. Comparing the whole list of texts also rules out a stray folder name or notice.
TEST_F(AvailableFoldersTest, OffShowsOnlyTheHintEvenWithFoldersAdded) {
    library.folders = {folder("/srv/Projects")};
    auto view = make();
    EXPECT_EQ(status(*view), "Off");
    EXPECT_EQ(view->findChild<QToolButton*>("fileAccessHeading")->property("title").toString(), "File Access");
    EXPECT_EQ(texts(*view), QStringList{QString::fromUtf8("Enable in Files \u2192 From Mac on your iPhone.")});
    EXPECT_FALSE(view->findChild<QWidget*>("personalFilesRow"));
    EXPECT_FALSE(view->findChild<QWidget*>("folderRow"));
    EXPECT_FALSE(view->findChild<QPushButton*>("addFolderButton"));
}

TEST_F(AvailableFoldersTest, OnShowsPersonalFilesTheFoldersAndTheirButtons) {
    library.allowedPeers = {"pin-a"};
    // The second path ends in a slash, so its last component is empty to std::filesystem. The row
    // must still be called "Backup".
    library.folders = {folder("/srv/Projects"), folder("/media/ada/Backup/")};
    auto view = make();
    EXPECT_EQ(status(*view), "On");
    auto* personal = view->findChild<QWidget*>("personalFilesRow");
    ASSERT_TRUE(personal);
    EXPECT_TRUE(texts(*personal).contains("Personal files"));
    personal->findChild<QPushButton*>("turnOffButton")->click();
    EXPECT_EQ(turnedOff, 1);

    const auto rows = view->findChildren<QWidget*>("folderRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("folderName")->text(), "Projects");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("folderName")->text(), "Backup");
    auto* remove = rows[1]->findChild<QToolButton*>("removeFolderButton");
    EXPECT_EQ(remove->accessibleName(), "Remove access to Backup");
    remove->click();
    // The rows keep the order of the library's folders, so the second row's button must pass the
    // second folder's id.
    EXPECT_EQ(removed, std::vector<Uuid>{library.folders[1].id});

    auto* add = view->findChild<QPushButton*>("addFolderButton");
    ASSERT_TRUE(add);
    EXPECT_EQ(add->text(), QString::fromUtf8("Add Folder or Drive\u2026"));
    EXPECT_EQ(add->toolTip(), "Add a location outside your personal files.");
    EXPECT_TRUE(add->isEnabled());
    add->click();
    EXPECT_EQ(added, 1);
    EXPECT_FALSE(view->findChild<QLabel*>("fileAccessHint"));
}

TEST_F(AvailableFoldersTest, TheAddButtonIsDisabledAtTenFolders) {
    library.allowedPeers = {"pin-a"};
    // Nine folders leave the button enabled and ten disable it. The second nine checks that the
    // button comes back once a folder is gone.
    for (const std::size_t count : {9u, 10u, 9u}) {
        library.folders.clear();
        // The paths are all the same, yet each entry must get a row of its own.
        for (std::size_t i = 0; i < count; ++i) library.folders.push_back(folder("/srv/f"));
        auto view = make();
        EXPECT_EQ(view->findChildren<QWidget*>("folderRow").size(), static_cast<qsizetype>(count));
        EXPECT_EQ(view->findChild<QPushButton*>("addFolderButton")->isEnabled(), count < 10) << count;
    }
}

// The notice must appear both with the hint of the "Off" state and with the rows of the "On"
// state, so the test runs through both.
TEST_F(AvailableFoldersTest, TheNoticeShowsWhetherOrNotAPhoneIsAllowed) {
    library.notice = "Projects needs access again. Remove it and add it again.";
    for (const bool on : {false, true}) {
        library.allowedPeers = on ? std::set<std::string>{"pin-a"} : std::set<std::string>{};
        auto view = make();
        auto* notice = view->findChild<QLabel*>("fileAccessNotice");
        ASSERT_TRUE(notice) << on;
        EXPECT_EQ(notice->text(), "Projects needs access again. Remove it and add it again.");
        // Below the rest of the section.
        EXPECT_EQ(texts(*view).back(), notice->text());
    }
}

TEST_F(AvailableFoldersTest, TheHeaderOpensAndClosesTheSection) {
    library.allowedPeers = {"pin-a"};
    library.notice = "A notice";
    // A closed section leaves its content out altogether, but its heading still tells the status.
    auto closed = make(false);
    EXPECT_FALSE(closed->findChild<QWidget*>("fileAccessContent"));
    EXPECT_EQ(status(*closed), "On");
    // The click reports the state wanted next, true from a closed section and false from an open
    // one. The view does not have to change by itself, so the test builds the open one.
    closed->findChild<QToolButton*>("fileAccessHeading")->click();
    auto open = make(true);
    EXPECT_TRUE(open->findChild<QWidget*>("fileAccessContent"));
    open->findChild<QToolButton*>("fileAccessHeading")->click();
    EXPECT_EQ(toggles, (std::vector<bool>{true, false}));
}

TEST(FileViewsInThePanel, TheRowsAndTheSectionFollowTheHostAndTheLibrary) {
    offscreenApplication();
    int ended = 0;
    std::vector<bool> toggles;
    HostPanelActions actions;
    actions.fileStatus.endFileTransfer = [&] { ++ended; };
    actions.fileAccess.setShowingFileLibrary = [&](bool open) { toggles.push_back(open); };
    HostPanel panel(actions, "Studio");
    HostState state;
    state.receivingFile = true;
    state.showingFileLibrary = true;
    panel.setState(state, std::nullopt);
    settleDeletes();
    // The panel is not shown in this test, so isVisible() would be false for everything in it.
    // isHidden() looks at the widget's own flag and passes over old content that the panel has
    // hidden. Widgets are looked up again by name after an update, because a rebuild may replace
    // them.
    const auto visible = [&panel](const char* name) {
        for (auto* widget : panel.findChildren<QWidget*>(name))
            if (!widget->isHidden()) return widget;
        // The cast gives both returns the same type, which the lambda's deduced return type needs.
        return static_cast<QWidget*>(nullptr);
    };
    ASSERT_TRUE(visible("cancelTransferButton"));
    static_cast<QPushButton*>(visible("cancelTransferButton"))->click();
    EXPECT_EQ(ended, 1);
    // The File Access section sits in the settings.
    ASSERT_TRUE(visible("settings"));
    EXPECT_TRUE(visible("settings")->findChild<QWidget*>("fileAccess"));
    EXPECT_TRUE(visible("fileAccessHint"));

    // The library's state arrives apart from the host's state. The section must stay open from the
    // earlier setState() while its hint gives way to the folder rows.
    panel.setFileLibrary({{"pin-a"}, {folder("/srv/Projects")}, std::nullopt});
    settleDeletes();
    EXPECT_FALSE(visible("fileAccessHint"));
    EXPECT_TRUE(visible("folderRow"));
    EXPECT_EQ(static_cast<QToolButton*>(visible("fileAccessHeading"))->property("status").toString(), "On");
    static_cast<QToolButton*>(visible("fileAccessHeading"))->click();
    EXPECT_EQ(toggles, std::vector<bool>{false});
}

FilePickerWindow::Panel folderPanel() {
    FilePickerWindow::Panel panel;
    panel.title = "Available on Your iPhone";
    panel.prompt = "Add Folder";
    panel.message = "Your paired iPhone can search and download files in folders you add here.";
    panel.chooseFolders = true;
    return panel;
}

// Leaves the message unset and multiple selection at its default; the setup test relies on both.
FilePickerWindow::Panel filePanel() {
    FilePickerWindow::Panel panel;
    panel.title = "Make Files Available to Your iPhone";
    panel.prompt = "Make Available";
    panel.chooseFiles = true;
    return panel;
}

TEST(FileDialogSetup, FolderAndFilePanelsBecomeDialogsOfTheirKind) {
    offscreenApplication();
    QFileDialog folders;
    configureFileDialog(folders, folderPanel());
    EXPECT_EQ(folders.windowTitle(), "Available on Your iPhone");
    EXPECT_EQ(folders.labelText(QFileDialog::Accept), "Add Folder");
    EXPECT_EQ(folders.fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(folders.testOption(QFileDialog::ShowDirsOnly));
    // Qt's own dialog is needed because the setup and these tests reach into its child widgets,
    // such as "listView" and "fileNameEdit", which a native dialog would not offer.
    EXPECT_TRUE(folders.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(folders.directory(), QDir::home());
    auto* message = folders.findChild<QLabel*>("panelMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), "Your paired iPhone can search and download files in folders you add here.");
    auto* list = folders.findChild<QAbstractItemView*>("listView");
    ASSERT_TRUE(list);
    // Directory mode alone lets the user pick one folder, so the list has to be switched to
    // extended selection to take several.
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);

    QFileDialog files;
    configureFileDialog(files, filePanel());
    EXPECT_EQ(files.windowTitle(), "Make Files Available to Your iPhone");
    EXPECT_EQ(files.labelText(QFileDialog::Accept), "Make Available");
    EXPECT_EQ(files.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_FALSE(files.findChild<QLabel*>("panelMessage"));

    FilePickerWindow::Panel single = filePanel();
    // Turning multiple selection off must change the mode from ExistingFiles to ExistingFile.
    single.multipleSelection = false;
    QFileDialog one;
    configureFileDialog(one, single);
    EXPECT_EQ(one.fileMode(), QFileDialog::ExistingFile);
}

TEST(FileDialogSetup, ChosenEntriesBecomeAbsoluteCleanPathsInOrderOnce) {
    offscreenApplication();
    const fs::path here = fs::current_path();
    // The empty entry is dropped and "/srv/a/../a" is cleaned to "/srv/a". "/srv/b/" loses its
    // slash, equals the first entry and is left out, so the first occurrence sets the order. The
    // relative path is resolved against the current directory.
    EXPECT_EQ(chosenPaths({"/srv/b", "", "/srv/a/../a", "/srv/b/", "/srv/Caf\u00e9", "relative/x"}),
              (Paths{"/srv/b", "/srv/a", "/srv/Caf\xc3\xa9", here / "relative/x"}));
    EXPECT_TRUE(chosenPaths({}).empty());
}

// The dialog opens modal to its window only, so the test answers it while
// the event loop runs, without a nested loop.
class FilePickerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        offscreenApplication();
        // The folders must exist, since the dialog does not accept names it cannot find. The space
        // in the second one tests the quoting of names.
        fs::create_directories(root / "one");
        fs::create_directories(root / "two words");
        window = std::make_unique<QWidget>();
        picker = std::make_shared<QtFilePickerWindow>(window.get());
    }
    void TearDown() override {
        // Deletes closed dialogs that are still queued while the window and the executor exist, as
        // the members are destroyed after TearDown().
        settleDeletes();
    }
    // Runs the event loop's work until `done` holds, bounded in real time.
    template <class Done>
    static bool pump(Done done) {
        return testing::pumpUntil(
            [] {
                QCoreApplication::processEvents();
                // processEvents() does not carry out deferred deletions, and some tests wait for
                // the dialog to be gone.
                settleDeletes();
            },
            done);
    }
    // Starts the choice and returns at once; the dialog appears when the event loop runs, so
    // callers pump until dialog() finds it. The lambda holds its own copies of the picker and the
    // panel.
    Task<std::optional<Paths>> open(FilePickerWindow::Panel panel) {
        return spawn(main, [picker = picker, panel] { return picker->choose(panel); });
    }
    // The dialog is a child of the window, so this must not be called once the window has been
    // reset.
    QFileDialog* dialog() const { return window->findChild<QFileDialog*>(); }

    QtExecutor main;
    testing::TemporaryFolder temporary_{"orvia-picker"};
    // Initialised from `temporary_`, which therefore has to be declared first.
    const fs::path root = temporary_.path();
    std::unique_ptr<QWidget> window;
    std::shared_ptr<QtFilePickerWindow> picker;
};

TEST_F(FilePickerWindowTest, ConfirmedFoldersComeBackAsPathsInTheirOrder) {
    auto task = open(folderPanel());
    ASSERT_TRUE(pump([&] { return dialog() != nullptr; }));
    QFileDialog* shown = dialog();
    // Turns null when the dialog is deleted, which the last check waits for; the raw pointer could
    // not tell.
    const QPointer<QFileDialog> closed(shown);
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(shown->isVisible());
    shown->setDirectory(QString::fromStdString(root.string()));
    // Several names go into the one field, each in quotes, and are looked up in the directory set
    // above. Their order here is the order expected in the result.
    shown->findChild<QLineEdit*>("fileNameEdit")->setText("\"one\" \"two words\"");
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(shown)->accept();
    ASSERT_TRUE(pump([&] { return task.done(); }));
    EXPECT_EQ(task.takeResult(), (Paths{root / "one", root / "two words"}));
    EXPECT_TRUE(pump([&] { return closed.isNull(); }));
}

TEST_F(FilePickerWindowTest, CancelledClosedOrAbandonedDialogsChooseNothing) {
    // Cancelled by the user.
    auto cancelled = open(filePanel());
    ASSERT_TRUE(pump([&] { return dialog() != nullptr; }));
    dialog()->reject();
    ASSERT_TRUE(pump([&] { return cancelled.done(); }));
    EXPECT_EQ(cancelled.takeResult(), std::nullopt);
    // Gets rid of the cancelled dialog, so that the next dialog() cannot find it instead of the
    // new one.
    settleDeletes();

    // The host gave up waiting: the dialog closes.
    auto abandoned = open(filePanel());
    ASSERT_TRUE(pump([&] { return dialog() != nullptr; }));
    QPointer<QFileDialog> shown(dialog());
    abandoned.cancel();
    ASSERT_TRUE(pump([&] { return abandoned.done(); }));
    // Cancelling the task surfaces as an exception, unlike a dialog the user dismissed, which
    // gives an empty result.
    EXPECT_THROW(abandoned.takeResult(), TaskCancelled);
    EXPECT_TRUE(pump([&] { return shown.isNull(); }));

    // The window went away with the dialog open, or before it opened.
    auto orphaned = open(folderPanel());
    ASSERT_TRUE(pump([&] { return dialog() != nullptr; }));
    // Destroying the window takes its child dialog along without an answer from the user. The
    // waiting task must still finish, with no choice.
    window.reset();
    ASSERT_TRUE(pump([&] { return orphaned.done(); }));
    EXPECT_EQ(orphaned.takeResult(), std::nullopt);
    // The picker outlives its window here. With nothing to attach a dialog to, the choice must end
    // by itself, so the test waits for the task and not for a dialog.
    auto late = open(folderPanel());
    ASSERT_TRUE(pump([&] { return late.done(); }));
    EXPECT_EQ(late.takeResult(), std::nullopt);
}

}  // namespace
}  // namespace orvia::ui
