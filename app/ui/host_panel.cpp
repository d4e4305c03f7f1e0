/*
 * Draws the main window's content by throwing it away and building it again. The setters store
 * what they are given in members and call `rebuild`, whose build methods read those members and
 * return fresh widgets for a new body. Clicks go out through the actions passed to the
 * constructor, and their effects come back as a new state. Two things outlive a rebuild: whether
 * the permissions are expanded, kept in the panel, and the microphone section, which is moved from
 * the old body to the new one.
 */
#include "app/ui/host_panel.hpp"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/branding.hpp"
#include "app/ui/microphone_setup_view.hpp"
#include "app/ui/plain_text.hpp"
#include "app/ui/symbol_icon.hpp"

namespace orvia::ui {

namespace {

QPixmap markPixmap(QSize size) {
    QPixmap pixmap(size);
    // A new pixmap has undefined contents, so it is cleared before the glyph is painted on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(OrviaEye::glyphPath(QRectF(QPointF(0, 0), QSizeF(size))), brandColor());
    return pixmap;
}

// The side of one module of a QR code picture that has the standard
// four-module quiet zone: the first dark pixel on the diagonal is the corner
// of the top-left finder pattern.
int qrModulePixels(const GrayImage& qr) {
    const int side = std::min(qr.width, qr.height);
    for (int i = 0; i < side; ++i) {
        // With 8 pixels to a module the quiet zone ends after 4 * 8 = 32 pixels, so the first dark
        // pixel is at i = 32 and 32 / 4 gives 8. A dark pixel nearer than 4 would give 0, which is
        // raised to 1 because the caller divides by the result.
        if (qr.at(i, i) < 128) return std::max(1, i / 4);
    }
    // An empty or entirely light picture also gets 1, for the same reason.
    return 1;
}

// The QR code as drawn: sharp, never smoothed, with the same whole number of
// pixels for every module, as many as fit into 144 x 144 but at least two, so
// that a long invitation stays readable for a camera.
QPixmap qrPixmap(const GrayImage& qr) {
    const int module = qrModulePixels(qr);
    const int columns = qr.width / module;
    const int rows = qr.height / module;
    // A picture without width or height ends here, before the division by the larger side below.
    if (columns <= 0 || rows <= 0) return {};
    QImage modules(columns, rows, QImage::Format_Grayscale8);
    for (int y = 0; y < rows; ++y) {
        // Reads the middle pixel of each module, away from its edges: with 8 pixels to a module,
        // column 2 is read at x = 2 * 8 + 4 = 20.
        for (int x = 0; x < columns; ++x) modules.scanLine(y)[x] = qr.at(x * module + module / 2, y * module + module / 2);
    }
    // 41 columns give 144 / 41 = 3 pixels each and a picture 123 wide. 85 columns would give 1,
    // are raised to 2 and make it 170, so the result may exceed 144.
    const int pixels = std::max(2, 144 / std::max(columns, rows));
    return QPixmap::fromImage(modules.scaled(columns * pixels, rows * pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

}  // namespace

std::string hostDisplayName(const std::optional<std::string>& name) {
    // An empty name is treated like a missing one.
    return name && !name->empty() ? *name : "This Mac";
}

// Builds once with the default state, so the panel has content before the first `setState`.
// `layout_` stays for the panel's lifetime, while the body inside it is exchanged.
HostPanel::HostPanel(HostPanelActions actions, std::optional<std::string> hostName, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), hostName_(hostDisplayName(hostName)),
      layout_(new QVBoxLayout(this)) {
    rebuild();
}

void HostPanel::setState(const HostState& state, const std::optional<std::string>& controllerPin) {
    // The host reports every assignment, and most repeat what is shown (it
    // reads the permissions again every second): rebuilding the controls for
    // those would lay out and paint the window for nothing.
    if (state == state_ && controllerPin == controllerPin_) return;
    // Stored before rebuilding, because the build methods take no arguments and read the members.
    state_ = state;
    controllerPin_ = controllerPin;
    // This section is not built anew from the state as the others are, so it has to be handed each
    // change.
    if (microphone_) microphone_->setState(state);
    rebuild();
}

// `view` must not be null. The rebuild places it in the settings; a view set earlier stays behind
// in the old body and is deleted with it.
void HostPanel::setMicrophoneSetup(MicrophoneSetupView* view) {
    microphone_ = view;
    microphone_->setState(state_);
    rebuild();
}

void HostPanel::setFileLibrary(FileLibraryState library) {
    // There is no comparison here as in `setState`: each call rebuilds the window's content.
    fileLibrary_ = std::move(library);
    rebuild();
}

void HostPanel::expandPermissionsIfNeeded() {
    // Both permissions are needed, so one missing is enough to open the section. This overrides
    // what the user last chose with the heading; a state arriving later leaves the choice alone.
    const bool expanded = !(state_.captureAllowed && state_.controlAllowed);
    if (expanded == permissionsExpanded_) return;
    permissionsExpanded_ = expanded;
    rebuild();
}

// Replaces the whole body. The order matters: the microphone section is rescued first, then the
// old body is retired, and only then are the new sections built, the last of which takes the
// microphone section in again.
void HostPanel::rebuild() {
    // The old controls may be the sender of the signal that got us here.
    if (body_) {
        // The section is a descendant of the old body and would be deleted with it; making it a
        // child of the panel keeps it alive until `buildSettings` places it again.
        if (microphone_) microphone_->setParent(this);
        // The old body exists until the event loop deletes it, so it is hidden at once to take no
        // space beside the new one.
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(buildHeader());
    // `buildPairingRequest` dereferences the name without a check and relies on this condition.
    if (state_.pendingName) column->addWidget(buildPairingRequest());
    column->addWidget(buildDevices());
    // Both parts are required: the section shows the code and offers the invitation's text for
    // copying, and it dereferences the two unchecked.
    if (state_.qr && state_.invitation) column->addWidget(buildInvitation());
    column->addWidget(new HostFileStatus(state_, actions_.fileStatus));
    column->addWidget(buildSettings());
    // Takes up the spare height, so the sections stay together at the top.
    column->addStretch(1);
    layout_->addWidget(body_);
}

QWidget* HostPanel::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setSpacing(12);
    auto* mark = new QLabel;
    mark->setObjectName("orviaMark");
    mark->setPixmap(markPixmap(QSize(28, 24)));
    mark->setFixedSize(28, 24);
    row->addWidget(mark);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = namedLabel(qs(hostName_), "hostName");
    QFont font = name->font();
    font.setBold(true);
    // Relative to the default font, so the name grows with the user's setting: 10 points become
    // 14.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    name->setFont(font);
    texts->addWidget(name);
    const bool active = state_.connectedName.has_value();
    auto* status = namedLabel(qs(state_.status), "hostStatus", true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A connection changes only this property here; the wording comes ready from the host in
    // `state_.status`.
    status->setProperty("symbol", active ? "checkmark.circle.fill" : "network");
    texts->addWidget(status);
    row->addLayout(texts, 1);
    return header;
}

QWidget* HostPanel::buildPairingRequest() {
    auto* box = new QGroupBox;
    box->setObjectName("pairingRequest");
    auto* column = new QVBoxLayout(box);
    column->setSpacing(12);
    auto* title = namedLabel(QString("Connect ") + qs(*state_.pendingName) + "?", "pairingTitle");
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    column->addWidget(namedLabel("Allow screen viewing and control.", nullptr, true));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Declining runs the same action as "Cancel" in the invitation section.
    buttons->addWidget(actionButton("Decline", "declineButton", actions_.cancelPairing));
    auto* allow = actionButton("Allow Device", "allowDeviceButton", actions_.approveEnrollment);
    allow->setDefault(true);
    buttons->addWidget(allow);
    column->addLayout(buttons);
    return box;
}

// Builds one row for each paired phone, or a hint when there are none, followed by the button for
// pairing another. Only the row of the connected phone gets "Disconnect" and the entry for sending
// files.
QWidget* HostPanel::buildDevices() {
    auto* box = new QGroupBox("Devices");
    box->setObjectName("devices");
    auto* column = new QVBoxLayout(box);
    if (state_.peers.empty()) {
        auto* empty = new QWidget;
        empty->setObjectName("emptyDevices");
        auto* texts = new QVBoxLayout(empty);
        texts->setSpacing(8);
        texts->addWidget(namedLabel("No paired devices"));
        texts->addWidget(namedLabel("Pair your iPhone or iPad to get started.", nullptr, true));
        column->addWidget(empty);
    }
    for (const auto& peer : state_.peers) {
        // Compared by pin and not by name, since two phones may have the same name. Without a
        // controller pin no row counts as connected.
        const bool connected = controllerPin_ && *controllerPin_ == peer.pin;
        auto* rowWidget = new QWidget;
        rowWidget->setObjectName("deviceRow");
        rowWidget->setProperty("pin", qs(peer.pin));
        auto* row = new QHBoxLayout(rowWidget);
        row->setSpacing(12);
        auto* icon = new QLabel;
        icon->setProperty("symbol", "iphone");
        icon->setPixmap(symbolIcon("iphone").pixmap(24, 24));
        icon->setFixedWidth(28);
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(6);
        texts->addWidget(namedLabel(qs(peer.name), "deviceName"));
        texts->addWidget(namedLabel(connected ? "Connected" : "Paired", "deviceState", true));
        row->addLayout(texts, 1);
        if (connected) row->addWidget(actionButton("Disconnect", "disconnectButton", actions_.disconnect));
        auto* options = new QToolButton;
        options->setObjectName("deviceOptions");
        options->setProperty("symbol", "ellipsis");
        options->setText(QString::fromUtf8("\u2026"));
        options->setAccessibleName("Options for " + qs(peer.name));
        options->setPopupMode(QToolButton::InstantPopup);
        // The tool button does not take ownership in `setMenu`, so the menu is made its child here
        // and goes away with the row.
        auto* menu = new QMenu(options);
        if (connected) {
            QAction* send = menu->addAction(literalTitle("Send Files to iPhone\u2026"));
            send->setProperty("symbol", "arrow.up.document");
            QObject::connect(send, &QAction::triggered, menu, [action = actions_.sendFiles] {
                if (action) action();
            });
        }
        QAction* remove = menu->addAction(literalTitle("Remove Device"));
        // The pin is copied into the handler: `peer` refers into `state_.peers`, which `setState`
        // can replace while the old row is still waiting to be deleted.
        QObject::connect(remove, &QAction::triggered, menu, [action = actions_.removePeer, pin = peer.pin] {
            if (action) action(pin);
        });
        options->setMenu(menu);
        row->addWidget(options);
        column->addWidget(rowWidget);
    }
    auto* pair = actionButton("Pair Device\u2026", "pairDeviceButton", actions_.openPairing);
    pair->setProperty("symbol", "plus");
    pair->setIcon(symbolIcon("plus"));
    pair->setShortcut(QKeySequence("Ctrl+N"));
    // One invitation at a time: while one is open the button is disabled, and its shortcut with
    // it.
    pair->setEnabled(!state_.invitation);
    column->addWidget(pair, 0, Qt::AlignLeft);
    return box;
}

// Expects the QR code and the invitation to be present, as `rebuild` has checked. Shows the
// picture on the left and the instructions with the copy button on the right.
QWidget* HostPanel::buildInvitation() {
    auto* box = new QGroupBox;
    box->setObjectName("invitation");
    auto* column = new QVBoxLayout(box);
    column->setSpacing(16);
    auto* top = new QHBoxLayout;
    auto* title = namedLabel("Pair Device");
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    top->addWidget(title, 1);
    auto* cancel = actionButton("Cancel", "cancelPairingButton", actions_.cancelPairing);
    cancel->setFlat(true);
    top->addWidget(cancel);
    column->addLayout(top);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(24);
    auto* code = new QLabel;
    code->setObjectName("qrCode");
    code->setAccessibleName("Orvia pairing QR code");
    const QPixmap picture = qrPixmap(*state_.qr);
    code->setPixmap(picture);
    code->setAlignment(Qt::AlignCenter);
    // The white background and padding keep a light margin around the code even when the window's
    // theme is dark, as scanning needs.
    code->setStyleSheet("background: white; border-radius: 6px; padding: 8px;");
    // Adds the 8 pixels of padding on each side: a picture 123 wide gets a label 139 wide, which
    // leaves the modules unscaled and uncut.
    code->setFixedSize(picture.size() + QSize(16, 16));
    middle->addWidget(code, 0, Qt::AlignTop);
    auto* instructions = new QVBoxLayout;
    instructions->setSpacing(12);
    instructions->addWidget(namedLabel("Open Orvia on your iPhone and tap + to scan."));
    instructions->addWidget(namedLabel("Approve on this Mac. Expires in five minutes.", nullptr, true));
    instructions->addWidget(actionButton("Copy Invitation", "copyInvitationButton",
                                   [action = actions_.copyInvitation, text = *state_.invitation] {
                                       if (action) action(text);
                                   }),
                            0, Qt::AlignLeft);
    instructions->addStretch(1);
    middle->addLayout(instructions, 1);
    column->addLayout(middle);
    return box;
}

QWidget* HostPanel::buildSettings() {
    auto* box = new QGroupBox("Settings");
    box->setObjectName("settings");
    auto* column = new QVBoxLayout(box);
    const bool allowed = state_.captureAllowed && state_.controlAllowed;
    auto* heading = new QToolButton;
    heading->setObjectName("permissionsHeading");
    heading->setCheckable(true);
    // Set before the signal is connected. Afterwards, checking the new heading of an expanded
    // section would emit `toggled` and start another rebuild from inside this one, without end.
    heading->setChecked(permissionsExpanded_);
    heading->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    heading->setArrowType(permissionsExpanded_ ? Qt::DownArrow : Qt::RightArrow);
    heading->setText(QString("Mac Permissions    ") + (allowed ? "Allowed" : "Setup Needed"));
    heading->setProperty("status", allowed ? "Allowed" : "Setup Needed");
    // Rebuilding here replaces the heading whose signal is being handled, which works because
    // `rebuild` defers the deletion.
    QObject::connect(heading, &QToolButton::toggled, this, [this](bool on) {
        permissionsExpanded_ = on;
        rebuild();
    });
    column->addWidget(heading);
    if (permissionsExpanded_) {
        // The strings are literals, so plain pointers to them stay valid. `name` becomes the row's
        // object name, not a visible text.
        struct Row {
            const char* name;
            const char* title;
            const char* detail;
            bool granted;
            std::function<void()> request;
        };
        // Filled anew on every build, so each row shows the permission as the state has it now.
        const Row rows[] = {
            {"screenRecordingRow", "Screen Recording", "Share this Mac\u2019s screen", state_.captureAllowed,
             actions_.requestScreenRecording},
            {"accessibilityRow", "Accessibility", "Allow pointer and keyboard control", state_.controlAllowed,
             actions_.requestAccessibility},
        };
        for (const auto& entry : rows) {
            auto* rowWidget = new QWidget;
            rowWidget->setObjectName(entry.name);
            auto* row = new QHBoxLayout(rowWidget);
            row->setSpacing(16);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(4);
            texts->addWidget(namedLabel(entry.title));
            texts->addWidget(namedLabel(entry.detail, nullptr, true));
            row->addLayout(texts, 1);
            if (entry.granted) {
                auto* check = plainTextLabel(QString::fromUtf8("\u2713"));
                check->setObjectName("grantedMark");
                check->setProperty("symbol", "checkmark");
                // Gives the bare check mark a meaning for screen readers.
                check->setAccessibleName("Allowed");
                row->addWidget(check);
            } else {
                // A permission still missing gets a button for requesting it where a granted one
                // has its mark.
                row->addWidget(actionButton("Allow", "allowButton", entry.request));
            }
            column->addWidget(rowWidget);
        }
    }
    // Whether this section is open comes from the host's state, unlike the permissions, whose flag
    // the panel keeps. Its header therefore has to go through an action and takes effect when the
    // new state arrives.
    column->addWidget(new HostAvailableFolders(state_.showingFileLibrary, fileLibrary_, actions_.fileAccess));
    // Adding the section to this column makes it a child of the new body again, which is why the
    // next rebuild has to rescue it first.
    if (microphone_) column->addWidget(microphone_);
    column->addWidget(namedLabel("Keep this Mac awake to connect.", "settingsFooter", true));
    return box;
}

}  // namespace orvia::ui
