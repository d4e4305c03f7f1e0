/*
 * Draws the microphone section from a copy of the host's state and sends user input back through
 * the action callbacks. A control doesn't change that copy itself: it calls an action, and the
 * result shows once setState stores a new state and rebuild() redraws the heading and replaces the
 * content. While the view is visible, a timer that re-arms itself calls the refresh action.
 */
#include "app/ui/microphone_setup_view.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/main_window.hpp"
#include "app/ui/plain_text.hpp"
#include "app/ui/symbol_icon.hpp"

namespace orvia::ui {

std::string microphoneSetupStatus(const HostState& state) {
    // Use in progress wins over the setup state, so an active microphone reads "In Use" even with
    // the permission off. Set up but not allowed reads "Optional".
    if (state.phoneMicrophoneActive) return "In Use";
    if (state.microphoneSetup == MicrophoneSetupState::ready && state.microphoneEnabled) return "Ready";
    return "Optional";
}

MicrophoneSetupContent::MicrophoneSetupContent(MicrophoneSetupState state, bool enabled, bool active,
                                               const MicrophoneSetupActions& actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName("microphoneSetupContent");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    switch (state) {
        case MicrophoneSetupState::notInstalled:
            column->addWidget(namedLabel("Use your iPhone as a mic for Mac apps.", "microphoneIntro"));
            column->addWidget(namedLabel("One-time setup needs administrator approval and a Mac restart.",
                                   "microphoneSetupDetail", true));
            column->addWidget(actionButton("Set Up\u2026", "microphoneSetUpButton", actions.setUp), 0, Qt::AlignLeft);
            break;
        case MicrophoneSetupState::restartNeeded: {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            auto* icon = new QLabel;
            icon->setObjectName("microphoneRestartIcon");
            icon->setProperty("symbol", "arrow.clockwise");
            icon->setPixmap(symbolIcon("arrow.clockwise").pixmap(16, 16));
            row->addWidget(icon);
            row->addWidget(namedLabel("Restart your Mac to finish setup.", "microphoneRestart"), 1);
            column->addLayout(row);
            break;
        }
        case MicrophoneSetupState::ready: {
            auto* allow = new QCheckBox("Allow iPhone microphone");
            allow->setObjectName("microphoneAllowSwitch");
            allow->setChecked(enabled);
            // Connected to clicked, which setChecked() does not emit, so springing back cannot
            // call setEnabled again. With enabled false, a click passes true to the host and the
            // box then returns to false. The callback is copied because the actions are only
            // borrowed during construction.
            QObject::connect(allow, &QCheckBox::clicked, allow,
                             [guard = QPointer<QCheckBox>(allow), setEnabled = actions.setEnabled, enabled](bool on) {
                                 if (setEnabled) setEnabled(on);
                                 // The switch shows the host's value: a change the host did not take
                                 // springs back (a taken one replaces this content).
                                 if (guard) guard->setChecked(enabled);
                             });
            column->addWidget(allow);
            // Active is tested before enabled, so the stop button stays reachable while the
            // microphone is in use with the permission off.
            if (active) {
                column->addWidget(actionButton("Stop iPhone Microphone", "microphoneStopButton", actions.stop), 0,
                                  Qt::AlignLeft);
            } else if (enabled) {
                column->addWidget(namedLabel("On your iPhone, choose Input \u2192 iPhone.", "microphoneHint", true));
            }
            break;
        }
    }
}

// The executor is held by reference and must outlive the view, whose destructor may cancel a timer
// on it. The closing rebuild() gives the heading its text before the first setState().
MicrophoneSetupView::MicrophoneSetupView(Executor& main, MicrophoneSetupActions actions, QWidget* parent)
    : QWidget(parent), main_(main), actions_(std::move(actions)), heading_(new QToolButton),
      layout_(new QVBoxLayout(this)) {
    setObjectName("microphoneSetup");
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    heading_->setObjectName("microphoneHeading");
    heading_->setCheckable(true);
    heading_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(heading_, &QToolButton::clicked, this, [this](bool open) {
        if (actions_.setShowing) actions_.setShowing(open);
        // The heading follows the host: without its answer it closes again.
        if (heading_->isChecked() != state_.showingMicrophoneSetup) rebuild();
    });
    layout_->addWidget(heading_);
    rebuild();
}

MicrophoneSetupView::~MicrophoneSetupView() {
    // The pending callback captures this, so it must not run after the view is gone.
    if (poll_) main_.cancel(*poll_);
}

void MicrophoneSetupView::setState(const HostState& state) {
    state_ = state;
    rebuild();
}

void MicrophoneSetupView::rebuild() {
    const std::string status = microphoneSetupStatus(state_);
    const bool open = state_.showingMicrophoneSetup;
    {
        const QSignalBlocker quiet(heading_);
        heading_->setChecked(open);
    }
    heading_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    heading_->setText(QString("iPhone Microphone    ") + QString::fromStdString(status));
    heading_->setProperty("status", QString::fromStdString(status));
    // The old content may hold the control whose signal got us here.
    if (content_) {
        // Hidden at once because deleteLater() waits for the event loop; until then the old
        // content would take up room beside the new.
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    if (!open) return;
    // Created without a parent; adding it to the layout makes this view its owner.
    content_ = new MicrophoneSetupContent(state_.microphoneSetup, state_.microphoneEnabled,
                                          state_.phoneMicrophoneActive, actions_);
    layout_->addWidget(content_);
}

void MicrophoneSetupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A poll already running goes on: the view is hidden and shown again when
    // the window's content is rebuilt around it.
    if (!poll_) poll_ = main_.postAfter(0, ClockKind::continuous, [this] { poll(); });
}

void MicrophoneSetupView::poll() {
    // The timer that led here is spent. Clearing its id before the visibility check lets a later
    // showEvent start polling again. Hidden 0.5 s after a poll and shown at 1.5 s, the view keeps
    // the timer due at 2 s; still hidden at 2 s, polling ends and the next show polls at once.
    poll_.reset();
    if (!isVisible()) return;
    // Armed before the refresh, whose published state comes back through
    // setState and may show this view again.
    poll_ = main_.postAfter(pollSeconds, ClockKind::continuous, [this] { poll(); });
    if (actions_.refresh) actions_.refresh();
}

void presentMicrophoneSetup(MainWindow& window, const MicrophoneSetupActions& actions) {
    // Passes true rather than toggling, so a section that is already open stays open.
    if (actions.setShowing) actions.setShowing(true);
    window.present();
}

}  // namespace orvia::ui
