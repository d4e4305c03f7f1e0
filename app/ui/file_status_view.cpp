/*
 * Builds the rows about files coming from the phone out of one snapshot of the host's state. The
 * widget has no way to update itself; a changed state needs a new widget. The transfer row and the
 * received-files button are independent, so both can show at once. The button's text comes from
 * `receivedFilesText` and can hold a long file name, which is why it uses a button class that
 * shortens its text to the width it is given.
 */
#include "app/ui/file_status_view.hpp"

#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/ui/plain_text.hpp"
#include "app/ui/symbol_icon.hpp"

namespace orvia::ui {

namespace {

// A one-line button whose text, shown as it stands, is cut in the middle
// when the button is narrower than it; its size hint and accessible name keep
// the whole text.
class MiddleElidedButton final : public QPushButton {
public:
    explicit MiddleElidedButton(QString text) : full_(std::move(text)), shown_(full_) {
        // `shown_` starts as the whole text; the first resize that is too narrow cuts it.
        setText(literalTitle(shown_));
        setAccessibleName(full_);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMinimumWidth(0);
    }

    QSize sizeHint() const override {
        QSize hint = QPushButton::sizeHint();
        const QFontMetrics metrics(font());
        // The base class measures the text now drawn, so the difference to the whole text is
        // added. With 300 px of full text, 180 px shown and a base hint of 210, the result is 330.
        // Without this, a button once cut would keep asking for its short width and never grow
        // back.
        hint.rwidth() += metrics.horizontalAdvance(full_) - metrics.horizontalAdvance(shown_);
        return hint;
    }
    // A zero minimum width lets a layout squeeze the button below its text; otherwise the text
    // would set a lower limit and would not be cut.
    QSize minimumSizeHint() const override { return {0, QPushButton::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        const QFontMetrics metrics(font());
        // What the button needs besides its text, such as icon and margins. Continuing the numbers
        // from `sizeHint`, 330 - 300 = 30, so a button 200 px wide has 170 left for text.
        const int chrome = sizeHint().width() - metrics.horizontalAdvance(full_);
        const QString shown = metrics.elidedText(full_, Qt::ElideMiddle, std::max(0, event->size().width() - chrome));
        // Setting a text makes the layout ask for sizes again, so an unchanged one is left alone
        // and resizing can settle.
        if (shown == shown_) return;
        shown_ = shown;
        setText(literalTitle(shown_));
    }

private:
    // Must stay declared before `shown_`, which the constructor initialises from it.
    QString full_;
    QString shown_;  // as drawn: `full_`, or cut in the middle
};

}  // namespace

QString lastPathComponent(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    // A trailing slash leaves the filename empty: for "/data/in/" the parent path is "/data/in",
    // whose filename is "in". For "/" that is empty as well, and the root itself is used.
    if (name.empty()) name = path.parent_path().filename();
    if (name.empty()) name = path.root_path();
    return QFile::decodeName(name.native().c_str());
}

QString receivedFilesText(const std::vector<std::filesystem::path>& files) {
    // An empty list would read "0 files"; the constructor below asks for the text only when there
    // are files.
    if (files.size() == 1) return "Show " + lastPathComponent(files.front()) + " in Finder";
    return "Show " + QString::number(files.size()) + " files in Finder";
}

HostFileStatus::HostFileStatus(const HostState& state, FileStatusActions actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName("fileStatus");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (state.receivingFile) {
        auto* receiving = new QWidget;
        receiving->setObjectName("receivingFile");
        auto* row = new QHBoxLayout(receiving);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* icon = new QLabel;
        icon->setProperty("symbol", "arrow.down.document");
        icon->setPixmap(symbolIcon("arrow.down.document").pixmap(16, 16));
        row->addWidget(icon);
        auto* text = plainTextLabel(QString::fromUtf8("Receiving file\u2026"));
        text->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(text, 1);
        column->addWidget(receiving);

        auto* cancel = new QPushButton(literalTitle("Cancel Transfer"));
        cancel->setObjectName("cancelTransferButton");
        cancel->setProperty("role", "destructive");
        QPalette palette = cancel->palette();
        palette.setColor(QPalette::ButtonText, QColor(0xd7, 0x2c, 0x2c));
        cancel->setPalette(palette);
        // The handler keeps its own copy of the action, so it does not depend on the constructor's
        // argument. An empty action makes the click do nothing.
        QObject::connect(cancel, &QPushButton::clicked, cancel, [action = actions.endFileTransfer] {
            if (action) action();
        });
        column->addWidget(cancel, 0, Qt::AlignLeft);
    }
    if (!state.receivedFiles.empty()) {
        auto* reveal = new MiddleElidedButton(receivedFilesText(state.receivedFiles));
        reveal->setObjectName("revealReceivedFilesButton");
        reveal->setProperty("symbol", "folder");
        reveal->setIcon(symbolIcon("folder"));
        reveal->setFlat(true);
        reveal->setCursor(Qt::PointingHandCursor);
        QPalette palette = reveal->palette();
        // The highlight colour on a flat button makes it look like a link, in the colours of the
        // current theme.
        palette.setColor(QPalette::ButtonText, palette.color(QPalette::Highlight));
        reveal->setPalette(palette);
        QObject::connect(reveal, &QPushButton::clicked, reveal, [action = actions.revealReceivedFiles] {
            if (action) action();
        });
        column->addWidget(reveal, 0, Qt::AlignLeft);
    }
    // With neither row the widget hides itself, so the surrounding column spends no spacing on an
    // empty item.
    if (!state.receivingFile && state.receivedFiles.empty()) setHidden(true);
}

}  // namespace orvia::ui
