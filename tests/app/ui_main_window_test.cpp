// The main window's frame, layout and icons, offscreen.
#include "app/ui/main_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include "app/ui/host_panel.hpp"
#include "app/ui/symbol_icon.hpp"
#include "app/ui/window_frame.hpp"
#include "session/pairing/qr_code.hpp"
#include "tests/app/offscreen_application.hpp"

namespace orvia::ui {
namespace {

// Checks where a saved window frame lands for given screens, how the main window restores and lays
// out its content, and that symbol icons can be drawn without an icon theme. The frame rule is
// tested as plain rectangle arithmetic through frameOnScreens(), and then once through QSettings
// and a real window. The window tests share one settings key, which is removed before and after
// each of them, so a stored frame does not leak from one to the next. The layout test pushes host
// states into the panel, settles the events and measures the resulting geometry.
TEST(WindowFrame, ASavedFrameOpensWhereItCanBeSeen) {
    // QRect takes x, y, width and height, so the usable area runs from y = 25 to 900, with 25 kept
    // free at the top.
    const QRect primary(0, 25, 1440, 875);
    // Ends exactly where the primary begins, at x = 0. The saved frame at x = -200, 520 wide,
    // therefore covers 200 columns here and 320 on the primary.
    const QRect left(-1920, 0, 1920, 1080);
    const QSize minimum(520, 480);
    // The title bar lies outside the saved rectangle and needs 28 above it, so the highest allowed
    // y on the primary is 25 + 28 = 53.
    const QMargins titleBar(0, 28, 0, 0);
    struct Case {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QRect expected;
    };
    // Worked on the primary: the corner case moves to x = 1440 - 520 = 920 and y = 900 - 660 =
    // 240. Centring gives x = (1440 - 520) / 2 = 460, and y = 53 plus half of the 187 left over,
    // rounded to 147. The tall frame shrinks to 900 - 53 = 847. On the 400 by 300 screen the
    // minimum size wins over fitting, so 520 by 480 is placed at the top left, below the title
    // bar.
    const Case cases[] = {
        {"on the primary: unchanged", {100, 100, 520, 660}, {primary}, {100, 100, 520, 660}},
        {"on the second screen: unchanged", {-1000, 200, 520, 660}, {primary, left}, {-1000, 200, 520, 660}},
        {"across both screens: unchanged", {-200, 200, 520, 660}, {primary, left}, {-200, 200, 520, 660}},
        {"on a screen now gone: centred on the primary", {-1000, 200, 520, 660}, {primary}, {460, 147, 520, 660}},
        {"a corner left on screen: moved in by as little as it needs",
         {1390, 872, 520, 660},
         {primary},
         {920, 240, 520, 660}},
        {"its title bar above the screen: moved down", {300, 20, 520, 660}, {primary}, {300, 53, 520, 660}},
        {"taller than the screen now: shortened", {100, 100, 600, 1000}, {primary}, {100, 53, 600, 847}},
        {"a screen smaller than the window can be: the top left stays on it",
         {900, 700, 520, 660},
         {QRect(0, 0, 400, 300)},
         {0, 28, 520, 480}},
        {"no screens: unchanged", {5000, 5000, 520, 660}, {}, {5000, 5000, 520, 660}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frameOnScreens(c.saved, c.screens, minimum, titleBar), c.expected) << c.what;
    }
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        applicationWithOwnSettings();
        QSettings().remove("OrviaMainWindowDesign02");
    }
    // Windows made in a test body are locals and are gone before this runs, so a frame they stored
    // while closing is removed as well.
    void TearDown() override { QSettings().remove("OrviaMainWindowDesign02"); }

    // The panel is handed to the window and nothing here deletes it. `panel` is a borrowed
    // pointer, to be used only while the returned window lives, and another call overwrites it.
    std::unique_ptr<MainWindow> make() {
        panel = new HostPanel({}, "Studio");
        return std::make_unique<MainWindow>(panel, [] {});
    }

    HostPanel* panel = nullptr;
};

TEST_F(MainWindowTest, AFrameSavedOnAScreenNoLongerConnectedComesBackOnScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Saved on a screen to the right that is gone: a corner of it shows.
    QSettings().setValue("OrviaMainWindowDesign02", QRect(screen.right() - 50, screen.bottom() - 28, 520, 480));
    // The frame has to be in the settings before this call, since nothing later in the test asks
    // the window to read it.
    const auto window = make();
    EXPECT_TRUE(screen.contains(window->geometry())) << window->geometry().x() << "," << window->geometry().y();
    EXPECT_EQ(window->size(), QSize(520, 480));
}

// Every state at the default size: the content takes the viewport's width
// and nothing of it reaches past the right edge, with or without the
// vertical scroll bar; the version stays at the bottom, outside the
// scrolling content.
TEST_F(MainWindowTest, TheContentFitsTheWidthAndTheVersionStaysAtTheBottom) {
    const auto window = make();
    window->resize(520, 660);
    // Scroll bar visibility and final widths are only meaningful for a window that has been shown
    // and laid out.
    window->show();
    auto* scroll = window->findChild<QScrollArea*>("contentScroll");
    ASSERT_TRUE(scroll);

    HostState first;
    first.status = "Ready for your iPhone";
    HostState invitation = first;
    // The long payload makes both the text and the code large, to put the layout under strain.
    invitation.invitation = "orvia://pair?data=" + std::string(380, 'A');
    invitation.qr = makeQrCode(*invitation.invitation);
    ASSERT_TRUE(invitation.qr);
    HostState request = invitation;
    request.pendingName = "Tom\u2019s iPhone with a name long enough to need a second line";
    request.peers.emplace_back("a1", "Tom\u2019s iPhone", "", 0);
    request.peers.emplace_back("b2", std::string(80, 'W'), "", 0);  // no place to break
    HostState connected = first;
    connected.status = "Connected to Tom\u2019s iPhone";
    connected.connectedName = "Tom\u2019s iPhone";
    // Reuses the request's peers, including the 80-letter name, so the unbreakable row is measured
    // in the connected state too.
    connected.peers = request.peers;
    connected.receivedFiles = {"/tmp/" + std::string(120, 'r') + ".pdf"};
    const struct {
        const char* what;
        HostState state;
    } cases[] = {
        {"first start", first},
        {"invitation open", invitation},
        {"pairing request", request},
        {"connected", connected},
    };
    // Remembers whether the vertical scroll bar appeared in at least one combination. Without the
    // check after the loops, the test could pass without having measured the narrower viewport.
    bool scrolled = false;
    // The default height, and the least, at which the longer states scroll.
    for (const int height : {660, 480})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(height));
        window->resize(520, height);
        // The pin "a1" belongs to the first peer in the list and is passed just for the state that
        // has a connected name.
        panel->setState(c.state, c.state.connectedName ? std::optional<std::string>("a1") : std::nullopt);
        settle();
        scrolled = scrolled || scroll->verticalScrollBar()->isVisible();
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        // Read again for each combination, because a visible vertical scroll bar can take its
        // width from the viewport.
        const int width = scroll->viewport()->width();
        EXPECT_LE(panel->width(), width);
        for (const QWidget* child : panel->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(panel)) continue;
            // Children may be nested several levels deep, so their position is mapped into the
            // panel's coordinates before it is compared.
            const QRect placed(child->mapTo(panel, QPoint(0, 0)), child->size());
            EXPECT_LE(placed.right(), width) << child->metaObject()->className() << " "
                                             << child->objectName().toStdString();
            // and no text is squeezed out of sight by its neighbours
            if (const auto* label = qobject_cast<const QLabel*>(child); label && !label->text().isEmpty()) {
                EXPECT_GT(label->width(), 0) << label->text().toStdString();
            }
        }
    }
    EXPECT_TRUE(scrolled);
    const auto* version = window->findChild<QLabel*>("versionLabel");
    ASSERT_TRUE(version);
    // A label inside the scroll area would move with the content, so it must not be a descendant
    // of it.
    EXPECT_FALSE(scroll->isAncestorOf(version));
    EXPECT_GE(version->mapTo(window.get(), QPoint(0, version->height())).y(), scroll->geometry().bottom());
}

TEST(SymbolIcons, EverySymbolIsDrawnWithoutAnIconTheme) {
    applicationWithOwnSettings();
    // The theme names belong to the whole process, so they are saved here and put back at the end.
    // The loop uses EXPECT, which carries on after a failure, so the restoring lines are still
    // reached.
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    // With both names pointing at a theme that does not exist, a theme lookup has nothing to
    // offer, and a non-null pixmap has to come from another source.
    QIcon::setThemeName("orvia-no-such-theme");
    QIcon::setFallbackThemeName("orvia-no-such-theme");
    for (const char* symbol : {"folder", "arrow.down.document", "externaldrive", "minus.circle", "plus",
                               "arrow.clockwise", "speaker.wave.2.fill", "speaker.slash.fill", "iphone"}) {
        EXPECT_FALSE(symbolIcon(symbol).pixmap(16, 16).isNull()) << symbol;
    }
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
}

}  // namespace
}  // namespace orvia::ui
