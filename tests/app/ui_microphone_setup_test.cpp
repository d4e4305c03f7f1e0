// The window's microphone section: what it shows in each setup state, what
// its controls do, its refresh while on screen, and the status menu's item
// that opens it.
#include "app/ui/microphone_setup_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/ui/host_panel.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/status_icon.hpp"
#include "base/manual_executor.hpp"
#include "tests/app/offscreen_application.hpp"

namespace orvia::ui {
namespace {

// The texts on screen in `widget`, top to bottom.
QStringList shownTexts(const QWidget& widget) {
    QStringList out;
    // Tests the explicit hidden flag rather than isVisible(), which would be false for each label
    // while the section's own widget has not been shown.
    for (const QLabel* label : widget.findChildren<QLabel*>())
        if (!label->isHidden() && !label->text().isEmpty()) out << label->text();
    return out;
}

// Also looks at the direct parent, because a control in a hidden container is not marked hidden
// itself. Containers further up are not examined. Returns null when nothing qualifies, which tests
// use to assert that a control is absent.
template <class T>
T* shown(const QWidget& parent, const char* name) {
    for (T* widget : parent.findChildren<T*>(name))
        if (!widget->isHidden() && !widget->parentWidget()->isHidden()) return widget;
    return nullptr;
}

// A host that answers as the model does: every operation publishes, and the
// published state comes back through setState.
class MicrophoneSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        applicationWithOwnSettings();
        actions.setUp = [this] { calls.push_back("setUp"); };
        actions.setEnabled = [this](bool enabled) {
            calls.push_back(enabled ? "enable" : "disable");
            // The requested value reaches the view only by this route, so turning `answers` off
            // gives a host that hears the request and changes nothing.
            if (answers) publish([enabled](HostState& s) { s.microphoneEnabled = enabled; });
        };
        actions.stop = [this] { calls.push_back("stop"); };
        actions.refresh = [this] {
            ++refreshes;
            // Publishes the state unchanged: a refresh still makes the full trip back to the view,
            // as a real answer with no news would.
            publish([](HostState&) {});
        };
        actions.setShowing = [this](bool showing) {
            calls.push_back(showing ? "open" : "close");
            if (answers) publish([showing](HostState& s) { s.showingMicrophoneSetup = showing; });
        };
        view = new MicrophoneSetupView(main, actions);
        // The holder owns the view; `view` stays as a plain pointer for lookups.
        holder.reset(view);
    }

    // Changes the fixture's state first and then sends the whole of it on. With `onChange` set it
    // goes there, which lets the window tests route it through the panel; otherwise it goes
    // straight to the view.
    void publish(const std::function<void(HostState&)>& change) {
        change(state);
        if (onChange) {
            onChange(state);
        } else {
            view->setState(state);
        }
    }
    // Sets the four fields that these tests vary and applies them directly, without publish() and
    // without recording a call. The section is open unless the last argument says otherwise.
    void show(MicrophoneSetupState setup, bool enabled, bool active, bool open = true) {
        state.microphoneSetup = setup;
        state.microphoneEnabled = enabled;
        state.phoneMicrophoneActive = active;
        state.showingMicrophoneSetup = open;
        view->setState(state);
        settle();
    }
    QString status() const { return view->findChild<QToolButton*>("microphoneHeading")->property("status").toString(); }

    // Must stand before `main`, which is constructed from it; members are initialised in the order
    // they are declared.
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    MicrophoneSetupActions actions;
    MicrophoneSetupView* view = nullptr;
    // Declared after `main` and therefore destroyed before it, so a view still held here goes
    // while its executor exists.
    std::unique_ptr<QWidget> holder;
    HostState state;
    std::function<void(const HostState&)> onChange;
    std::vector<std::string> calls;
    int refreshes = 0;
    bool answers = true;
};

TEST_F(MicrophoneSectionTest, EachStateShowsItsTextsAndControls) {
    struct Case {
        MicrophoneSetupState setup;
        bool enabled, active;
        const char* status;
        QStringList texts;
        bool setUpButton, allowSwitch, stopButton;
    };
    const QString hint = QString::fromUtf8("On your iPhone, choose Input \u2192 iPhone.");
    // The status follows three steps: an active microphone gives "In Use" whatever the setup, else
    // ready and enabled gives "Ready", else "Optional". So restartNeeded with enabled set still
    // reads "Optional". The set-up button belongs to notInstalled and the switch to ready, while
    // the stop button needs both ready and active.
    const Case cases[] = {
        {MicrophoneSetupState::notInstalled, false, false, "Optional",
         {"Use your iPhone as a mic for Mac apps.", "One-time setup needs administrator approval and a Mac restart."},
         true, false, false},
        {MicrophoneSetupState::restartNeeded, true, false, "Optional", {"Restart your Mac to finish setup."}, false,
         false, false},
        {MicrophoneSetupState::ready, false, false, "Optional", {}, false, true, false},
        {MicrophoneSetupState::ready, true, false, "Ready", {hint}, false, true, false},
        {MicrophoneSetupState::ready, true, true, "In Use", {}, false, true, true},
        // A microphone in use is reported whatever the setup reads.
        {MicrophoneSetupState::notInstalled, false, true, "In Use",
         {"Use your iPhone as a mic for Mac apps.", "One-time setup needs administrator approval and a Mac restart."},
         true, false, false},
    };
    // One view serves all the cases, so each also checks that the controls of the one before are
    // gone: the stop button displayed for ready and active must vanish in the notInstalled case
    // that follows.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(static_cast<int>(c.setup)));
        show(c.setup, c.enabled, c.active);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(view->findChild<QToolButton*>("microphoneHeading")->text(), QString("iPhone Microphone    ") + c.status);
        EXPECT_EQ(shownTexts(*view), c.texts);
        auto* setUp = shown<QPushButton>(*view, "microphoneSetUpButton");
        EXPECT_EQ(setUp != nullptr, c.setUpButton);
        if (setUp) {
            EXPECT_EQ(setUp->text(), QString::fromUtf8("Set Up\u2026"));
        }
        auto* allow = shown<QCheckBox>(*view, "microphoneAllowSwitch");
        ASSERT_EQ(allow != nullptr, c.allowSwitch);
        if (allow) {
            EXPECT_EQ(allow->text(), "Allow iPhone microphone");
            EXPECT_EQ(allow->isChecked(), c.enabled);
        }
        auto* stop = shown<QPushButton>(*view, "microphoneStopButton");
        EXPECT_EQ(stop != nullptr, c.stopButton);
        if (stop) {
            EXPECT_EQ(stop->text(), "Stop iPhone Microphone");
        }
    }
    show(MicrophoneSetupState::restartNeeded, false, false);
    EXPECT_EQ(shown<QLabel>(*view, "microphoneRestartIcon")->property("symbol").toString(), "arrow.clockwise");
}

TEST_F(MicrophoneSectionTest, ControlsRunTheirOperations) {
    show(MicrophoneSetupState::notInstalled, false, false);
    shown<QPushButton>(*view, "microphoneSetUpButton")->click();
    EXPECT_EQ(calls, std::vector<std::string>{"setUp"});

    show(MicrophoneSetupState::ready, false, false);
    shown<QCheckBox>(*view, "microphoneAllowSwitch")->click();
    // The click goes to the host, which publishes enabled = true back into the view; settling lets
    // the resulting changes finish before the texts are read.
    settle();
    EXPECT_EQ(calls.back(), "enable");
    EXPECT_EQ(status(), "Ready");
    EXPECT_TRUE(shownTexts(*view).contains(QString::fromUtf8("On your iPhone, choose Input \u2192 iPhone.")));

    show(MicrophoneSetupState::ready, true, true);
    // The stop callback just records, so the state stays active and enabled and the switch is
    // still there, checked, for the next click.
    shown<QPushButton>(*view, "microphoneStopButton")->click();
    EXPECT_EQ(calls.back(), "stop");
    shown<QCheckBox>(*view, "microphoneAllowSwitch")->click();
    settle();
    EXPECT_EQ(calls.back(), "disable");
    EXPECT_FALSE(shown<QCheckBox>(*view, "microphoneAllowSwitch")->isChecked());
}

TEST_F(MicrophoneSectionTest, SwitchAndHeadingFollowTheHostNotTheClick) {
    answers = false;  // a host that takes no change (no side effects allowed)
    show(MicrophoneSetupState::ready, false, false);
    auto* allow = shown<QCheckBox>(*view, "microphoneAllowSwitch");
    allow->click();
    EXPECT_EQ(calls.back(), "enable");
    // Nothing is settled between the click and this check, so the switch has to be back at the
    // host's value by the time click() returns.
    EXPECT_FALSE(allow->isChecked());

    show(MicrophoneSetupState::ready, false, false, false);
    auto* heading = view->findChild<QToolButton*>("microphoneHeading");
    heading->click();
    settle();
    EXPECT_EQ(calls.back(), "open");
    // The heading is checkable as well and has to stay unchecked, since the host recorded "open"
    // but published no open state.
    EXPECT_FALSE(heading->isChecked());
    EXPECT_FALSE(shown<QCheckBox>(*view, "microphoneAllowSwitch"));
}

TEST_F(MicrophoneSectionTest, HeadingOpensAndClosesTheSectionThroughTheHost) {
    show(MicrophoneSetupState::ready, true, false, false);
    // The status is readable on the heading even while the section is closed.
    EXPECT_EQ(status(), "Ready");
    EXPECT_FALSE(shown<QCheckBox>(*view, "microphoneAllowSwitch"));
    auto* heading = view->findChild<QToolButton*>("microphoneHeading");
    EXPECT_FALSE(heading->isChecked());
    heading->click();
    settle();
    // Comparing the whole list shows that one click made exactly one request, and that updating
    // the heading from the published state did not send another.
    EXPECT_EQ(calls, std::vector<std::string>{"open"});
    EXPECT_TRUE(state.showingMicrophoneSetup);
    EXPECT_TRUE(heading->isChecked());
    EXPECT_TRUE(shown<QCheckBox>(*view, "microphoneAllowSwitch"));
    heading->click();
    settle();
    EXPECT_EQ(calls.back(), "close");
    EXPECT_FALSE(shown<QCheckBox>(*view, "microphoneAllowSwitch"));
}

// The section inside the window's content, which is rebuilt from every
// published state (the refresh's own included).
class MicrophoneInWindowTest : public MicrophoneSectionTest {
protected:
    // The base set-up runs first because it creates the view and its callbacks. release() then
    // gives up ownership without deleting, as the view is about to be placed in the panel; keeping
    // it in the holder too would leave two owners.
    void SetUp() override {
        MicrophoneSectionTest::SetUp();
        holder.release();
        panel = new HostPanel(HostPanelActions{}, "Studio");
        panel->setMicrophoneSetup(view);
        window = std::make_unique<MainWindow>(panel, [] {});
        // From here on publish() goes through the panel, so each answer, including that of a
        // refresh, takes the path of a full window update.
        onChange = [this](const HostState& s) { panel->setState(s, std::nullopt); };
        state.microphoneSetup = MicrophoneSetupState::ready;
        panel->setState(state, std::nullopt);
    }
    // Ends the window before the fixture's members are destroyed, while the state and callbacks it
    // may still reach exist.
    void TearDown() override { window.reset(); }

    HostPanel* panel = nullptr;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MicrophoneInWindowTest, RefreshesEveryTwoSecondsWhileOnScreen) {
    main.runUntilIdle();
    EXPECT_EQ(refreshes, 0);  // never shown yet
    // Showing the window starts the poll. Its work waits in the manual executor, so runUntilIdle()
    // is needed before the first refresh can be counted.
    window->present();
    settle();
    main.runUntilIdle();
    settle();
    EXPECT_EQ(refreshes, 1);  // at once
    // Each refresh rebuilds the window's content around the section; that
    // neither starts a second poll nor stops this one.
    for (int i = 0; i < 3; ++i) {
        // Stops just short of the two seconds to show that no refresh comes early; the further 0.1
        // completes the interval. The count goes from 1 to 4 over the three rounds, and a second
        // poll running alongside would push it higher.
        main.advance(1.9);
        settle();
        EXPECT_EQ(refreshes, 1 + i);
        main.advance(0.1);
        settle();
        EXPECT_EQ(refreshes, 2 + i);
    }
    window->hide();  // off the screen, as behind the status icon
    settle();
    // Ten seconds would hold five more refreshes if the poll went on, yet the count must stay at
    // 4.
    main.advance(10);
    settle();
    EXPECT_EQ(refreshes, 4);  // the tick after hiding only stops the poll
    window->present();
    settle();
    main.runUntilIdle();
    // Presenting again refreshes at once, without waiting for an interval to pass.
    EXPECT_EQ(refreshes, 5);
}

TEST_F(MicrophoneInWindowTest, MenuItemShowsTheWindowWithTheSectionOpen) {
    ASSERT_FALSE(window->isVisible());
    QMenu menu;
    // The menu is filled from the same state the panel has, and its callback acts on the
    // microphone entry alone.
    StatusIcon::fillMenu(menu, statusMenuRows(state, "Orvia 1.0"), [this](StatusMenuAction action) {
        if (action == StatusMenuAction::microphone) presentMicrophoneSetup(*window, actions);
    });
    QAction* item = nullptr;
    for (QAction* action : menu.actions())
        if (action->text() == QString::fromUtf8("iPhone Microphone\u2026")) item = action;
    ASSERT_TRUE(item);
    // Triggering the entry presents the window and asks the host to open the section. The request
    // comes back through publish() and the panel, so the checks below cover the whole round trip.
    item->trigger();
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(state.showingMicrophoneSetup);
    auto* heading = shown<QToolButton>(*panel, "microphoneHeading");
    ASSERT_TRUE(heading);
    EXPECT_TRUE(heading->isChecked());
    auto* allow = shown<QCheckBox>(*panel, "microphoneAllowSwitch");
    ASSERT_TRUE(allow);
    // isVisible() is meaningful here, unlike in the section tests, because the window is really
    // shown; it also requires each ancestor to be visible.
    EXPECT_TRUE(allow->isVisible());
    window->hideToMenuBar();
}

}  // namespace
}  // namespace orvia::ui
