// The main window's content in the host's states, drawn offscreen.
#include "app/ui/host_panel.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <thread>
#include <vector>

#include "app/ui/qt_executor.hpp"
#include "session/pairing/qr_code.hpp"
#include "tests/app/offscreen_application.hpp"

namespace orvia::ui {
namespace {

// Drives a HostPanel through hand-made host states and checks the labels, buttons, menus and
// callbacks that result, then runs QtExecutor on a real Qt event loop. The fixture's callbacks
// record into counters, a list and a string, so a click can be checked by what it recorded. A test
// edits `state` and `controllerPin`, and nothing reaches the panel until show() applies them and
// flushes deferred deletions. The executor tests post work that appends to vectors, pump events on
// the test's own thread until enough has arrived or a limit passes, and then compare the order.
QApplication& application() { return offscreenApplication(); }

PeerRecord peer(std::string pin, std::string name) { return PeerRecord(std::move(pin), std::move(name), "", 0); }

// Searches the whole subtree and does not look at visibility, so a match proves that a label with
// this text exists below the widget, not that it is on screen.
QStringList texts(const QWidget& widget) {
    QStringList out;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        if (!label->text().isEmpty()) out << label->text();
    return out;
}

class HostPanelTest : public ::testing::Test {
protected:
    // Qt needs the application object before any widget is constructed, so application() comes
    // first. The callbacks are filled in before the panel is constructed from them.
    void SetUp() override {
        application();
        actions.openPairing = [this] { ++opened; };
        actions.approveEnrollment = [this] { ++approved; };
        actions.cancelPairing = [this] { ++cancelled; };
        actions.removePeer = [this](const std::string& pin) { removed.push_back(pin); };
        actions.copyInvitation = [this](const std::string& text) { copied = text; };
        panel = std::make_unique<HostPanel>(actions, "Studio");
        state.status = "Ready for your iPhone";
    }
    void show() {
        panel->setState(state, controllerPin);
        // A widget released with deleteLater() stays a child of the panel until its DeferredDelete
        // event is delivered, and no event loop runs here. The null receiver delivers that event
        // for all objects, so later lookups cannot return a replaced control.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Looks up by object name and returns the first match that is not itself hidden, or null. The
    // panel is never put on screen by these tests, so isVisible() would be of no use; the explicit
    // hidden flag is what counts. A widget inside a hidden container can still be returned.
    template <class T>
    T* find(const char* name) const {
        for (T* widget : panel->findChildren<T*>(name))
            if (widget->isVisibleTo(panel.get()) || !widget->isHidden()) return widget;
        return nullptr;
    }

    HostPanelActions actions;
    std::unique_ptr<HostPanel> panel;
    HostState state;
    // Passed to setState() beside the state, not as part of it, so a test can change one and leave
    // the other alone. It is compared with the pins in `state.peers`.
    std::optional<std::string> controllerPin;
    int opened = 0, approved = 0, cancelled = 0;
    std::vector<std::string> removed;
    std::string copied;
};

TEST_F(HostPanelTest, NoPeersShowsTheEmptyListAndAnEnabledPairButton) {
    show();
    const QStringList shown = texts(*panel);
    EXPECT_TRUE(shown.contains("Studio"));
    EXPECT_TRUE(shown.contains("Ready for your iPhone"));
    EXPECT_TRUE(shown.contains("No paired devices"));
    EXPECT_TRUE(shown.contains("Pair your iPhone or iPad to get started."));
    auto* pair = find<QPushButton>("pairDeviceButton");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->text(), QString::fromUtf8("Pair Device\u2026"));
    EXPECT_TRUE(pair->isEnabled());
    EXPECT_EQ(pair->shortcut(), QKeySequence("Ctrl+N"));
    pair->click();
    EXPECT_EQ(opened, 1);
    // The icon is checked through the label's dynamic "symbol" property, which spares the test
    // from comparing pixels.
    EXPECT_EQ(find<QLabel>("hostStatus")->property("symbol").toString(), "network");
    EXPECT_FALSE(find<QGroupBox>("invitation"));
}

TEST_F(HostPanelTest, OpenInvitationDisablesPairAndCopiesExactlyItsText) {
    state.invitation = "orvia://pair?token=abc";
    // The code is made from the same string that the copy button must deliver, so picture and text
    // belong to one invitation.
    state.qr = makeQrCode(*state.invitation);
    show();
    EXPECT_FALSE(find<QPushButton>("pairDeviceButton")->isEnabled());
    ASSERT_TRUE(find<QGroupBox>("invitation"));
    const QLabel* code = find<QLabel>("qrCode");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->accessibleName(), "Orvia pairing QR code");
    EXPECT_FALSE(code->pixmap().isNull());
    find<QPushButton>("copyInvitationButton")->click();
    EXPECT_EQ(copied, "orvia://pair?token=abc");
    find<QPushButton>("cancelPairingButton")->click();
    EXPECT_EQ(cancelled, 1);
}

// Declining has no callback of its own here: declineButton ends in cancelPairing, as
// cancelPairingButton does. The recorded approval changes no state, so the request is still
// displayed and both buttons can be pressed in turn.
TEST_F(HostPanelTest, PendingRequestAsksAndAllows) {
    state.pendingName = "Ada's iPhone";
    show();
    EXPECT_TRUE(texts(*panel).contains("Connect Ada's iPhone?"));
    EXPECT_TRUE(texts(*panel).contains("Allow screen viewing and control."));
    find<QPushButton>("allowDeviceButton")->click();
    EXPECT_EQ(approved, 1);
    find<QPushButton>("declineButton")->click();
    EXPECT_EQ(cancelled, 1);
}

TEST_F(HostPanelTest, ConnectedAndPairedRowsWithTheirMenus) {
    // The rows are expected in the order of this list: "aa" is rows[0] and "bb" is rows[1].
    state.peers = {peer("aa", "Ada's iPhone"), peer("bb", "Bob's iPad")};
    state.connectedName = "Ada's iPhone";
    controllerPin = "aa";
    show();
    const auto rows = panel->findChildren<QWidget*>("deviceRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(texts(*rows[0]).contains("Connected"));
    EXPECT_TRUE(rows[0]->findChild<QPushButton*>("disconnectButton"));
    EXPECT_TRUE(texts(*rows[1]).contains("Paired"));
    EXPECT_FALSE(rows[1]->findChild<QPushButton*>("disconnectButton"));
    // Reads the titles from the button's menu without popping it up, so no modal menu loop starts
    // in the test.
    const auto menuTitles = [](QWidget* row) {
        QStringList out;
        auto* options = row->findChild<QToolButton*>("deviceOptions");
        for (QAction* action : options->menu()->actions()) out << action->text();
        return out;
    };
    EXPECT_EQ(menuTitles(rows[0]), (QStringList{QString::fromUtf8("Send Files to iPhone\u2026"), "Remove Device"}));
    EXPECT_EQ(menuTitles(rows[1]), QStringList{"Remove Device"});
    EXPECT_EQ(rows[1]->findChild<QToolButton*>("deviceOptions")->accessibleName(), "Options for Bob's iPad");
    // back() relies on Remove Device being the last entry, as the title checks above establish.
    // The callback must receive the pin "bb", not the displayed name.
    rows[1]->findChild<QToolButton*>("deviceOptions")->menu()->actions().back()->trigger();
    EXPECT_EQ(removed, std::vector<std::string>{"bb"});
    EXPECT_EQ(find<QLabel>("hostStatus")->property("symbol").toString(), "checkmark.circle.fill");
}

// One missing permission is enough to open the section: capture allowed with control refused
// already gives "Setup Needed" and visible rows. With both allowed the section stays closed and
// screenRecordingRow is not found.
TEST_F(HostPanelTest, PermissionsOpenExactlyWhenSetupIsNeeded) {
    struct Case {
        bool capture, control;
        const char* status;
        bool expanded;
    };
    for (const Case c : {Case{true, true, "Allowed", false}, Case{true, false, "Setup Needed", true},
                         Case{false, false, "Setup Needed", true}}) {
        state.captureAllowed = c.capture;
        state.controlAllowed = c.control;
        // A new panel for each case keeps a section opened by one case from counting as opened in
        // the next.
        panel = std::make_unique<HostPanel>(actions, "Studio");
        show();
        panel->expandPermissionsIfNeeded();
        // show() flushed before the section was expanded, so controls replaced by the expansion
        // need a flush of their own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(find<QToolButton>("permissionsHeading")->property("status").toString(), c.status);
        EXPECT_EQ(find<QWidget>("screenRecordingRow") != nullptr, c.expanded) << c.status;
        if (c.expanded) {
            // The row offers its button exactly while control is refused. Both expanded cases have
            // control false, so both expect the button.
            EXPECT_EQ(find<QWidget>("accessibilityRow")->findChild<QPushButton*>("allowButton") != nullptr, !c.control);
        }
    }
}

// The host reports every assignment, most of them repeating the last state
// (the permissions are read every second): those keep the controls as they
// are, so the window is neither laid out nor painted again.
TEST_F(HostPanelTest, OnlyAChangedStateReplacesTheControls) {
    show();
    // A QPointer turns null when its object is destroyed, which makes it a probe for a rebuild:
    // still set means the same label survived, null means it was replaced. It depends on show()
    // delivering the deferred deletions.
    const QPointer<QLabel> status = find<QLabel>("hostStatus");
    ASSERT_TRUE(status);
    show();
    EXPECT_TRUE(status) << "an unchanged state rebuilt the controls";

    state.controlAllowed = true;
    show();
    EXPECT_FALSE(status);
    const QPointer<QLabel> again = find<QLabel>("hostStatus");
    ASSERT_TRUE(again);
    // Only the pin changes here while `state` stays equal, so comparing host states alone would
    // miss this update.
    controllerPin = "aa";
    show();
    EXPECT_FALSE(again) << "a new controller must redraw its row";
}

TEST(HostPanelName, EmptyNameReadsThisMac) {
    EXPECT_EQ(hostDisplayName(std::nullopt), "This Mac");
    EXPECT_EQ(hostDisplayName(""), "This Mac");
    EXPECT_EQ(hostDisplayName("Studio"), "Studio");
}

TEST(QtExecutorTest, RunsPostedWorkAndTimersButNotCancelledOnes) {
    application();
    QtExecutor main;
    std::vector<int> ran;
    main.post([&] { ran.push_back(1); });
    main.postAfter(0, ClockKind::uptime, [&] { ran.push_back(2); });
    const TimerId cancelled = main.postAfter(0, ClockKind::uptime, [&] { ran.push_back(3); });
    // Cancelled before any event is processed, so even a timer with delay 0 has had no chance to
    // run.
    main.cancel(cancelled);
    EXPECT_TRUE(main.isCurrent());
    // At most 20 passes of up to 50 ms each, so lost work ends in a failed comparison instead of a
    // hang.
    for (int i = 0; i < 20 && ran.size() < 2; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // One more pass after both expected entries are in: a cancelled timer that was still alive
    // could run here and add its 3.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A clock re-arms itself from its own work; such timers run, in the order
// of their delays, and cancelling one from the executor's work stops it.
TEST(QtExecutorTest, TimersArmedFromItsOwnWorkRunAndCancel) {
    application();
    QtExecutor main;
    std::vector<int> ran;
    // The expected order comes from the delays, not from the order of arming. Entry 2 is armed
    // first but due at 0.02; entry 1 is due at 0.001 and then arms entry 3 for 0.04 later, about
    // 0.041 in all. Entry 4 is cancelled in the same piece of work that armed it.
    main.post([&] {
        main.postAfter(0.02, ClockKind::uptime, [&] { ran.push_back(2); });
        main.postAfter(0.001, ClockKind::uptime, [&] {
            ran.push_back(1);
            const TimerId again = main.postAfter(0.001, ClockKind::uptime, [&] { ran.push_back(4); });
            main.postAfter(0.04, ClockKind::uptime, [&] { ran.push_back(3); });
            main.cancel(again);
        });
    });
    // WaitForMoreEvents lets the thread sleep until something wakes it instead of spinning; the
    // 5000 ms limit is tested between those wakes.
    QElapsedTimer waited;
    waited.start();
    while (ran.size() < 3 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// Posts from several threads at once and from the executor's own work: none
// is lost (a post racing the end of a turn still gets a turn), each thread's
// posts run in the order made, and a post from a turn's work runs after the
// posts already queued.
TEST(QtExecutorTest, PostsFromManyThreadsAllRunInEachThreadsOrder) {
    application();
    QtExecutor main;
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    // Slots 0 to 3 hold what each thread posted, and slot 4 what was posted from inside running
    // work. No lock guards them: the posted work is expected to run on this thread, where total()
    // also reads them.
    std::vector<std::vector<int>> ran(threads + 1);
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        // `t` and, further in, `i` are captured by value because the loops change them before the
        // work runs; the rest outlives the threads and is taken by reference.
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                main.post([&, t, i] {
                    ran[t].push_back(i);
                    // Thread 0's work posts again for i = 0, 100, ..., 1900, which gives 20 nested
                    // posts.
                    if (t == 0 && i % 100 == 0) main.post([&, i] { ran[threads].push_back(i); });
                });
            }
        });
    }
    const auto total = [&] {
        std::size_t count = 0;
        for (const auto& list : ran) count += list.size();
        return count;
    };
    // 4 * 2000 direct posts plus 2000 / 100 nested ones make 8020.
    const std::size_t expected = threads * perThread + perThread / 100;
    QElapsedTimer waited;
    waited.start();
    // Pumping starts while the threads are still posting, so posts meet turns in progress. Joining
    // first would queue the direct posts before the first turn and lose that race.
    while (total() < expected && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (auto& poster : posters) poster.join();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The last round checks the nested slot, where entry i must be i * 100: entry 3, for example,
    // is 300. The size is asserted first so that the indexing stays in range.
    for (int t = 0; t <= threads; ++t) {
        const int count = t == threads ? perThread / 100 : perThread;
        ASSERT_EQ(ran[t].size(), static_cast<std::size_t>(count)) << "thread " << t;
        for (int i = 0; i < count; ++i) ASSERT_EQ(ran[t][i], t == threads ? i * 100 : i) << "thread " << t;
    }
}

}  // namespace
}  // namespace orvia::ui
