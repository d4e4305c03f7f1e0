// The desktop application on a private desktop (Xvfb with openbox and a
// tray), in a private network namespace, with its real adapters and a home of
// the test's own: the host is built in this process and its window driven
// with QTest as a person would (the QR code judged by zbarimg, the clipboard
// by xclip, the pairing by the test phone); and the real program quit in each
// of its ways, reached again by a second launch, and given a tray that starts
// after it.
#include <sys/wait.h>

#include <csignal>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_host.hpp"
#include "app/ui/host_panel.hpp"
#include "app/ui/main_window.hpp"
#include "base/clock.hpp"
#include "core/records/failure.hpp"
#include "core/records/handshake.hpp"
#include "core/records/invitation.hpp"
#include "session/host_model.hpp"
#include "testing/child_process.hpp"
#include "testing/host_program.hpp"
#include "testing/private_network.hpp"
#include "testing/private_session_bus.hpp"
#include "testing/test_phone.hpp"
#include "testing/private_desktop.hpp"

namespace orvia::testing {
namespace {

constexpr std::uint16_t controlPort = 47470;

// Sets environment variables for the test's life and puts the old values back.
class EnvironmentOverride {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~EnvironmentOverride() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A desktop (with a tray unless `trayAtStart_` is cleared first), a bus and a
// home of the test's own, in a network of its own (so that the host's fixed
// ports are free).
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateDesktop::available()) GTEST_SKIP() << "Xvfb, openbox, trayer or xdotool missing";
        if (!enterPrivateNetwork()) GTEST_SKIP() << "no private network namespace for the host's fixed ports";
        desktop_ = std::make_unique<PrivateDesktop>(trayAtStart_);
        bus_ = PrivateSessionBus::start();
        if (!bus_) GTEST_SKIP() << "dbus-daemon missing";
        home_ = std::make_unique<HostProgramHome>(std::vector<std::string>{
            "-u", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(), "DISPLAY=" + desktop_->name()});
    }

    void grantPermissions() {
        std::filesystem::create_directories(home_->root() / "config/orvia");
        std::ofstream(home_->root() / "config/orvia/permissions.json")
            << R"({"screenRecording": true, "accessibility": true})";
    }

    std::string macPin() {
        const auto pin = runProgram(home_->command({"--identity-pin"}), 30);
        EXPECT_EQ(pin.exitCode, 0);
        return pin.output.substr(0, 64);
    }

    bool trayAtStart_ = true;
    std::unique_ptr<PrivateDesktop> desktop_;
    std::optional<PrivateSessionBus> bus_;
    std::unique_ptr<HostProgramHome> home_;
};

// The host built in this process, on the display, in the test's home.
class DesktopApplicationTest : public DesktopTest {
protected:
    void SetUp() override {
        // One QApplication per process: ctest runs each test on its own.
        if (QCoreApplication::instance()) GTEST_SKIP() << "needs a process of its own";
        DesktopTest::SetUp();
        if (IsSkipped()) return;
        environment_.set("HOME", (home_->root() / "home").string());
        environment_.set("XDG_DATA_HOME", (home_->root() / "data").string());
        environment_.set("XDG_CONFIG_HOME", (home_->root() / "config").string());
        environment_.set("DISPLAY", desktop_->name());
        environment_.set("WAYLAND_DISPLAY", std::nullopt);
        environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        environment_.set("QT_QPA_PLATFORM", "xcb");
    }

    void TearDown() override {
        host_.reset();
        application_.reset();
    }

    void start() {
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        DesktopHost::prepareApplication();
        host_ = std::make_unique<DesktopHost>(false, [this] { ++exits_; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_->window()));
        ASSERT_TRUE(pump([&] { return acceptsOnLoopback(controlPort); })) << state().status;
    }

    const HostState& state() { return host_->model().state(); }

    // Runs the event loop until `condition` holds, for at most ten seconds:
    // the others here (the phone, xclip) are real processes and threads.
    template <class Condition>
    bool pump(Condition condition) {
        return QTest::qWaitFor(condition, 10'000);
    }

    // The shown widget of that name in the window; the window's content is
    // rebuilt on every change, so earlier ones may still wait for deletion.
    template <class T>
    T* shown(const char* name) {
        for (T* widget : host_->window().findChildren<T*>(name))
            if (widget->isVisible()) return widget;
        return nullptr;
    }

    void click(const char* name) {
        auto* button = shown<QPushButton>(name);
        ASSERT_TRUE(button) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The text on the display's clipboard, as another program reads it
    // (this process serves it meanwhile).
    std::optional<std::string> clipboardText() {
        ChildProcess xclip({"xclip", "-o", "-selection", "clipboard"}, {"DISPLAY=" + desktop_->name()}, true);
        if (!pump([&] { return !xclip.running(); })) return std::nullopt;
        return xclip.readLine(1).value_or("");
    }

    EnvironmentOverride environment_;
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<DesktopHost> host_;
    int exits_ = 0;
};

TEST_F(DesktopApplicationTest, PairingAsAPersonDoes) {
    if (!programExists("zbarimg") || !programExists("xclip")) GTEST_SKIP() << "zbarimg or xclip missing";
    grantPermissions();
    start();

    // "Pair Device…" opens the invitation; its QR code reads as exactly the
    // published text.
    click("pairDeviceButton");
    ASSERT_TRUE(pump([&] { return shown<QLabel>("qrCode") != nullptr; })) << state().status;
    ASSERT_TRUE(state().invitation);
    const std::string invitation = *state().invitation;
    const auto image = home_->root() / "qr.png";
    ASSERT_TRUE(shown<QLabel>("qrCode")->grab().save(QString::fromStdString(image.string())));
    // QR codes only: a linear symbology can find a false barcode in the
    // modules of some codes.
    const auto read =
        runProgram({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", image.string()}, 30);
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.output, invitation + "\n");

    // "Copy Invitation" leaves exactly that text on the clipboard, replacing
    // what was there.
    QApplication::clipboard()->setText("something else");
    click("copyInvitationButton");
    const auto copied = clipboardText();
    ASSERT_EQ(copied, invitation);

    // The phone enrols with the invitation from the clipboard. In the test's
    // network the Mac is reached on the loopback.
    const auto parsed = PairingInvitation::parse(*copied, SystemClocks::shared().now());
    TestPhone phone;
    phone.connect(parsed.port, parsed.pin);
    ASSERT_TRUE(pump([&] { return phone.isReady(); }));
    phone.sendValue(MessageKind::enroll, Enrollment(parsed.token, "Test iPhone"));
    ASSERT_TRUE(pump([&] { return shown<QLabel>("pairingTitle") != nullptr; }));
    EXPECT_EQ(shown<QLabel>("pairingTitle")->text(), "Connect Test iPhone?");

    // "Allow Device": the phone is enrolled, and its hello is welcome.
    click("allowDeviceButton");
    std::optional<WireMessage> enrolled;
    ASSERT_TRUE(pump([&] { return (enrolled = phone.awaitKind(MessageKind::enrolled, 0)).has_value(); }));
    ASSERT_TRUE(pump([&] { return shown<QLabel>("deviceName") != nullptr; }));
    EXPECT_EQ(shown<QLabel>("deviceName")->text(), "Test iPhone");
    phone.connect(controlPort, parsed.pin);
    ASSERT_TRUE(pump([&] { return phone.isReady(); }));
    phone.sendValue(MessageKind::hello, Hello::named("Test iPhone"));
    std::optional<WireMessage> welcome;
    ASSERT_TRUE(pump([&] { return (welcome = phone.awaitKind(MessageKind::welcome, 0)).has_value(); }));
    EXPECT_TRUE(welcome->decode<Welcome>().canControl);
    ASSERT_TRUE(pump([&] {
        const auto* row = shown<QLabel>("deviceState");
        return row && row->text() == "Connected";
    }));
    EXPECT_EQ(state().connectedName, "Test iPhone");
}

TEST_F(DesktopApplicationTest, AllowRecordsTheGrantAndShowsItOnceRecorded) {
    start();
    ASSERT_FALSE(state().captureAllowed);
    ASSERT_FALSE(state().controlAllowed);
    host_->window().panel()->expandPermissionsIfNeeded();
    auto* screenRecording = host_->window().findChild<QWidget*>("screenRecordingRow");
    ASSERT_TRUE(screenRecording);
    auto* allow = screenRecording->findChild<QPushButton*>("allowButton");
    ASSERT_TRUE(allow);
    QTest::mouseClick(allow, Qt::LeftButton);
    // Recorded off the main executor, and shown when that is done.
    ASSERT_TRUE(pump([&] { return state().captureAllowed; }));
    EXPECT_FALSE(state().controlAllowed);

    // The rebuilt rows show once events run.
    ASSERT_TRUE(pump([&] { return shown<QWidget>("accessibilityRow") != nullptr; }));
    auto* accessibility = shown<QWidget>("accessibilityRow");
    allow = accessibility->findChild<QPushButton*>("allowButton");
    ASSERT_TRUE(allow);
    QTest::mouseClick(allow, Qt::LeftButton);
    ASSERT_TRUE(pump([&] { return state().controlAllowed; }));
    ASSERT_TRUE(pump([&] { return shown<QWidget>("screenRecordingRow") != nullptr; }));
    EXPECT_TRUE(shown<QWidget>("screenRecordingRow")->findChild<QLabel*>("grantedMark"));
    std::ifstream grants(home_->root() / "config/orvia/permissions.json");
    const std::string recorded((std::istreambuf_iterator<char>(grants)), std::istreambuf_iterator<char>());
    EXPECT_NE(recorded.find("screenRecording"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("accessibility"), std::string::npos) << recorded;
}

TEST_F(DesktopApplicationTest, CloseMinimiseAndCtrlQHideTheWindowAndTheHostRunsOn) {
    start();
    ui::MainWindow& window = host_->window();
    const auto hidden = [&] { return !window.isVisible(); };
    const auto reshow = [&] {
        window.present();
        return QTest::qWaitForWindowExposed(&window);
    };

    window.close();
    ASSERT_TRUE(pump(hidden));
    EXPECT_TRUE(acceptsOnLoopback(controlPort));

    ASSERT_TRUE(reshow());
    window.showMinimized();
    ASSERT_TRUE(pump(hidden));
    EXPECT_TRUE(acceptsOnLoopback(controlPort));

    // Shown again as it was, not minimised.
    ASSERT_TRUE(reshow());
    EXPECT_FALSE(window.isMinimized());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keySequence(&window, QKeySequence("Ctrl+Q"));
    ASSERT_TRUE(pump(hidden));
    EXPECT_TRUE(acceptsOnLoopback(controlPort));
    EXPECT_EQ(exits_, 0);
}

// The real program on the desktop: its windows as another client sees them.
class DesktopProgramTest : public DesktopTest {
protected:
    void TearDown() override {
        phone_.reset();
        if (host_) host_->stop(10);
    }

    // Starts the program with the phone paired, and waits until it listens
    // and shows its window.
    void start() {
        grantPermissions();
        pin_ = macPin();
        phone_ = std::make_unique<TestPhone>();
        home_->pair(phone_->pin());
        host_ = std::make_unique<ChildProcess>(home_->command({}));
        ASSERT_TRUE(hostListens()) << "the host never listened";
        ASSERT_TRUE(waitUntil([&] { return mainWindow() && mainWindow()->viewable; }, 20)) << "no window shown";
    }

    void connectPhone() {
        phone_->connect(controlPort, pin_);
        ASSERT_TRUE(phone_->awaitReady());
        phone_->sendValue(MessageKind::hello, Hello::named("Test iPhone"));
        ASSERT_TRUE(phone_->awaitKind(MessageKind::welcome));
    }

    // The program's windows outside the tray: the managed ones (the main
    // window), or the unmanaged ones (its menus).
    std::vector<DesktopWindow> programWindows(bool managed) {
        std::vector<DesktopWindow> found;
        for (const auto& window : desktop_->windows())
            if (window.instance == "OrviaMac" && !window.inTray && window.overrideRedirect != managed &&
                std::find(window.types.begin(), window.types.end(), "_NET_WM_WINDOW_TYPE_NORMAL") != window.types.end())
                found.push_back(window);
        return found;
    }
    std::optional<DesktopWindow> mainWindow() {
        const auto managed = programWindows(true);
        if (managed.size() != 1) return std::nullopt;
        return managed.front();
    }
    std::optional<DesktopWindow> trayIcon() {
        for (const auto& window : desktop_->windows())
            if (window.instance == "OrviaMac" && window.inTray && window.viewable) return window;
        return std::nullopt;
    }
    bool menuShown() {
        for (const auto& menu : programWindows(false))
            if (menu.viewable) return true;
        return false;
    }

    // Gives the main window the keyboard, as a click on it would.
    void focusMainWindow() {
        const auto window = mainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(desktop_->xdotool({"windowactivate", "--sync", std::to_string(window->id)}));
        ASSERT_TRUE(waitUntil([&] { return desktop_->activeWindow() == window->id; }, 10));
    }

    // Closes the main window through the window manager. Not with its close
    // keys: a key grab of the manager's can lag behind the focus on a busy
    // machine, and the keys then reach the program instead.
    void closeMainWindow() {
        const auto window = mainWindow();
        ASSERT_TRUE(window);
        desktop_->closeWindow(window->id);
    }

    // Asks the program from a second launch to show itself; that launch must
    // end at once with status 0.
    void launchAgain() {
        const auto second = runProgram(home_->command({}), 20);
        EXPECT_EQ(second.exitCode, 0);
        EXPECT_TRUE(host_->running());
        EXPECT_TRUE(acceptsOnLoopback(controlPort));
    }

    std::string pin_;
    std::unique_ptr<TestPhone> phone_;
    std::unique_ptr<ChildProcess> host_;
};

enum class QuitPath { menu, keys, signal };

class DesktopQuitTest : public DesktopProgramTest, public ::testing::WithParamInterface<QuitPath> {};

// With the window shown and a phone connected, each way to quit tells the
// phone, ends the program with status 0 within about a second, and leaves no
// port open.
TEST_P(DesktopQuitTest, EndsTheProgramWhateverIsShown) {
    start();
    connectPhone();
    switch (GetParam()) {
        case QuitPath::menu: {
            // A left click on the status icon opens the menu; "Quit Orvia" is
            // its last row that can be chosen.
            ASSERT_TRUE(waitUntil([&] { return trayIcon().has_value(); }, 20)) << "no status icon in the tray";
            const auto icon = *trayIcon();
            ASSERT_TRUE(desktop_->xdotool({"mousemove", "--sync", std::to_string(icon.x + icon.width / 2),
                                           std::to_string(icon.y + icon.height / 2), "click", "1"}));
            ASSERT_TRUE(waitUntil([&] { return menuShown(); }, 10)) << "the left click opened no menu";
            ASSERT_TRUE(desktop_->xdotool({"key", "Up", "Return"}));
            break;
        }
        case QuitPath::keys:
            focusMainWindow();
            ASSERT_TRUE(desktop_->xdotool({"key", "ctrl+alt+q"}));
            break;
        case QuitPath::signal: ASSERT_EQ(::kill(host_->pid(), SIGTERM), 0); break;
    }
    const auto failure = phone_->awaitKind(MessageKind::failure);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->decode<Failure>(), Failure("Stopped on your Mac", Failure::Code::stopped));
    ASSERT_TRUE(waitUntil([&] { return !host_->running(); }, 2)) << "the program runs on after its farewell";
    const int status = host_->stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(acceptsOnLoopback(controlPort));
    EXPECT_FALSE(acceptsOnLoopback(HostOptions().videoPort));
}

INSTANTIATE_TEST_SUITE_P(Paths, DesktopQuitTest, ::testing::Values(QuitPath::menu, QuitPath::keys, QuitPath::signal),
                         [](const ::testing::TestParamInfo<QuitPath>& row) {
                             switch (row.param) {
                                 case QuitPath::menu: return "StatusMenu";
                                 case QuitPath::keys: return "CtrlAltQ";
                                 case QuitPath::signal: return "Sigterm";
                             }
                             return "";
                         });

// Closing hides the window behind the status icon; a second launch brings
// that window back and ends, and no second host starts.
TEST_F(DesktopProgramTest, ASecondLaunchBringsTheHiddenWindowForward) {
    start();
    ASSERT_TRUE(waitUntil([&] { return trayIcon().has_value(); }, 20)) << "no status icon in the tray";
    focusMainWindow();
    closeMainWindow();
    ASSERT_TRUE(waitUntil([&] { return mainWindow() && !mainWindow()->viewable; }, 10));
    EXPECT_EQ(mainWindow()->wmState, 0);  // withdrawn: hidden

    launchAgain();
    ASSERT_TRUE(waitUntil([&] { return mainWindow() && mainWindow()->viewable; }, 10));
    EXPECT_TRUE(waitUntil([&] { return desktop_->activeWindow() == mainWindow()->id; }, 10));
    EXPECT_EQ(programWindows(true).size(), 1u);
}

// Without a tray, closing minimises the window, from where the window list
// or a second launch brings it back; a tray that starts later shows the
// status icon, and from then on closing hides the window.
class DesktopWithoutTrayTest : public DesktopProgramTest {
protected:
    DesktopWithoutTrayTest() { trayAtStart_ = false; }
};

TEST_F(DesktopWithoutTrayTest, ClosingMinimisesUntilATrayStartsAndThatTrayGetsTheIcon) {
    start();
    EXPECT_FALSE(trayIcon());
    focusMainWindow();
    closeMainWindow();
    ASSERT_TRUE(waitUntil([&] { return mainWindow() && mainWindow()->wmState == 3; }, 10)) << "not minimised";

    launchAgain();
    ASSERT_TRUE(waitUntil([&] { return mainWindow() && mainWindow()->viewable; }, 10));
    EXPECT_EQ(mainWindow()->wmState, 1);

    desktop_->startTray();
    ASSERT_TRUE(waitUntil([&] { return trayIcon().has_value(); }, 20)) << "the later tray got no status icon";
    focusMainWindow();
    closeMainWindow();
    ASSERT_TRUE(waitUntil([&] { return mainWindow() && mainWindow()->wmState == 0; }, 10)) << "not hidden";
    EXPECT_TRUE(host_->running());
}

}  // namespace
}  // namespace orvia::testing
