/*
 * Builds the file access section as a widget tree from a snapshot of the library and a set of
 * callbacks. The constructor makes the heading and, if expanded, the rows beneath it; the row
 * helpers copy the callbacks into their button handlers. Clicks only call those callbacks and
 * change no rows here, so a changed library is shown by building a new widget from a new snapshot.
 * Widgets are made without a parent and get their owner when a layout takes them in.
 */
#include "app/ui/available_folders_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/file_status_view.hpp"
#include "app/ui/plain_text.hpp"
#include "app/ui/symbol_icon.hpp"
#include "files/library/file_library.hpp"

namespace orvia::ui {

namespace {

QLabel* secondaryLabel(const QString& text, const char* name) {
    auto* label = wrappingLabel(text);
    label->setObjectName(name);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* symbolLabel(const char* symbol, int width) {
    auto* icon = new QLabel;
    icon->setProperty("symbol", symbol);
    icon->setPixmap(symbolIcon(symbol).pixmap(16, 16));
    icon->setFixedWidth(width);
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

template <class Button>
void onClick(Button* button, std::function<void()> action) {
    // The button is also the connection's context, so the handler goes away with it. The test
    // matters because calling an empty std::function throws.
    QObject::connect(button, &Button::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
}

QWidget* personalFilesRow(const FileAccessActions& actions) {
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName("personalFilesRow");
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(symbolLabel("folder", 16));
    row->addWidget(plainTextLabel("Personal files"));
    row->addStretch(1);
    auto* turnOff = new QPushButton(literalTitle("Turn Off"));
    turnOff->setObjectName("turnOffButton");
    turnOff->setFlat(true);
    onClick(turnOff, actions.turnOff);
    row->addWidget(turnOff);
    return rowWidget;
}

QWidget* folderRow(const HostFileLibrary::Folder& folder, const FileAccessActions& actions) {
    const QString name = lastPathComponent(folder.url);
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName("folderRow");
    rowWidget->setProperty("folderId", qs(folder.id.string()));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = symbolLabel("externaldrive", 16);
    icon->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(icon);
    auto* title = plainTextLabel(name);
    title->setObjectName("folderName");
    title->setWordWrap(false);
    // One line: a long name is clipped rather than widening the window.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The stretch of 1 gives the name all the width that the icon and the remove button leave.
    row->addWidget(title, 1);
    auto* remove = new QToolButton;
    remove->setObjectName("removeFolderButton");
    remove->setProperty("symbol", "minus.circle");
    remove->setIcon(symbolIcon("minus.circle"));
    remove->setAutoRaise(true);
    remove->setFixedSize(24, 24);
    // The button shows only an icon, so the name tells a screen reader which folder it removes.
    remove->setAccessibleName("Remove access to " + name);
    // The id is copied, because `folder` is a reference into a snapshot that may be gone by the
    // time of the click.
    onClick(remove, [action = actions.removeFolder, id = folder.id] {
        if (action) action(id);
    });
    row->addWidget(remove);
    return rowWidget;
}

}  // namespace

// Reads the three values together, so that the view is built without going back to the library.
FileLibraryState FileLibraryState::of(const HostFileLibrary& library) {
    return {library.allowedPeers(), library.folders(), library.notice()};
}

HostAvailableFolders::HostAvailableFolders(bool expanded, const FileLibraryState& library, FileAccessActions actions,
                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName("fileAccess");
    // Access counts as on once at least one peer is allowed. Folders alone do not turn it on.
    const bool on = !library.allowedPeers.empty();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* heading = new QToolButton;
    heading->setObjectName("fileAccessHeading");
    heading->setCheckable(true);
    // Set before the toggled signal is connected below; otherwise building an expanded section
    // would itself call the action.
    heading->setChecked(expanded);
    heading->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    heading->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    heading->setText(QString("File Access    ") + (on ? "On" : "Off"));
    heading->setProperty("title", "File Access");
    heading->setProperty("status", on ? "On" : "Off");
    // Reports the wish to open or close and leaves the content and the arrow as they are. Both
    // follow from `expanded` when the view is next built.
    QObject::connect(heading, &QToolButton::toggled, heading, [action = actions.setShowingFileLibrary](bool open) {
        if (action) action(open);
    });
    column->addWidget(heading);
    // A collapsed section consists of the heading alone, so a notice is not visible in it either.
    if (!expanded) return;

    auto* content = new QWidget;
    content->setObjectName("fileAccessContent");
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 10, 0, 0);
    rows->setSpacing(12);
    // With access off the hint takes the place of all the rows, even if the library still holds
    // folders.
    if (on) {
        rows->addWidget(personalFilesRow(actions));
        for (const auto& folder : library.folders) rows->addWidget(folderRow(folder, actions));
        auto* add = new QPushButton(literalTitle(QString::fromUtf8("Add Folder or Drive\u2026")));
        add->setObjectName("addFolderButton");
        add->setProperty("symbol", "plus");
        add->setIcon(symbolIcon("plus"));
        add->setFlat(true);
        add->setToolTip("Add a location outside your personal files.");
        // Disabled once the limit is reached: with maximumFolders - 1 folders one more can be
        // added, with maximumFolders none.
        add->setEnabled(library.folders.size() < FileLibrary::maximumFolders);
        onClick(add, actions.addFolder);
        rows->addWidget(add, 0, Qt::AlignLeft);
    } else {
        rows->addWidget(secondaryLabel(QString::fromUtf8("Enable in Files \u2192 From Mac on your iPhone."),
                                       "fileAccessHint"));
    }
    // Shown below the rows or the hint, whether access is on or off.
    if (library.notice) rows->addWidget(secondaryLabel(qs(*library.notice), "fileAccessNotice"));
    column->addWidget(content);
}

}  // namespace orvia::ui
