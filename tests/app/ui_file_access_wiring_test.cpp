// The window's file views wired to a host model with the real file library
// and file offers, offscreen: the File Access section follows the library,
// "Add Folder or Drive…" opens the folder dialog on the main window, whose
// choice reaches the library, and a connected phone's "Send Files to iPhone…"
// opens the file dialog, whose files the phone then reads as offered.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

#include "app/file_views.hpp"
#include "app/ui/host_panel.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/qt_executor.hpp"
#include "core/identity/vault.hpp"
#include "core/records/handshake.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "session/host_model.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/fake_permissions.hpp"
#include "testing/fake_screen_locker.hpp"
#include "testing/fake_service_advertiser.hpp"
#include "testing/fake_system_observer.hpp"
#include "testing/free_port.hpp"
#include "testing/loopback_host.hpp"
#include "testing/test_phone.hpp"
#include "tests/app/file_library_utilities.hpp"
#include "testing/pump_until.hpp"
#include "tests/app/offscreen_application.hpp"
#include "tests/files/files_test_support.hpp"

namespace orvia::testing {
namespace {

namespace fs = std::filesystem;

class FileAccessWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::offscreenApplication();
        // The window keeps its frame in the settings: keep them in the test's folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((folder.path() / "settings").string()));
        home = folder.path() / "home";
        fs::create_directories(home / "Projects");
        fs::create_directories(home / "Music");
        controlPort = freePort();
        ASSERT_NE(controlPort, 0);
        videoPort = freePort();
        ASSERT_NE(videoPort, 0);
        Vault(keychain, service).setPeers({PeerRecord(phone.pin(), "Ada's iPhone", "", 47470)});

        auto environment =
            loopbackHostEnvironment(main, keychain, transport, services, "Test Mac", home / "Downloads");
        environment.localHostAddress = [] { return std::string("192.0.2.1"); };
        useRealFileLibrary(environment.services, main, folder.path() / "config" / "defaults.json", home,
                           services.journal);
        HostOptions options;
        options.controlPort = controlPort;
        options.videoPort = videoPort;
        options.service = service;
        model = HostModel::create(std::move(environment), options);

        ui::HostPanelActions actions;
        actions.fileStatus = fileStatusActions(model);
        actions.fileAccess = fileAccessActions(model);
        actions.sendFiles = [weak = std::weak_ptr<HostModel>(model)] {
            if (auto host = weak.lock()) host->sendFiles();
        };
        panel = new ui::HostPanel(actions, "Studio");
        window = std::make_unique<ui::MainWindow>(panel, [] {});
        panel->setState(model->state(), std::nullopt);
        model->setOnChange([this](const HostState& state) { panel->setState(state, model->controllerPin()); });
        connection = std::make_unique<FileViewsConnection>(model, *window);
        settle();
    }
    void TearDown() override {
        // The network posts a channel's messages and its close to the main
        // executor with the channel: let the model see the phone go, and run
        // what is queued, before the network that owns the channels goes.
        phone.close();
        pump([this] { return !model->controllerPin(); });
        connection.reset();
        model->setOnChange({});
        window.reset();
        settle();
        model.reset();
        settle();
        transport.reset();
        network.reset();
    }

    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Runs the event loop's work until `done` holds, bounded in real time.
    template <class Done>
    static bool pump(Done done) {
        return pumpUntil([] { settle(); }, done);
    }
    // Whether `widget` belongs to what the panel shows now: the panel hides
    // its old content when it rebuilds, while new content waits for the
    // event loop to be shown.
    bool current(const QWidget* widget) const {
        for (const QWidget* w = widget; w && w != panel; w = w->parentWidget())
            if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
        return true;
    }
    template <class T>
    T* visible(const char* name) const {
        for (T* widget : panel->findChildren<T*>(name))
            if (current(widget)) return widget;
        return nullptr;
    }
    QFileDialog* dialog() const {
        for (auto* shown : window->findChildren<QFileDialog*>())
            if (shown->isVisible()) return shown;
        return nullptr;
    }
    QStringList folderNames() const {
        QStringList names;
        for (auto* row : panel->findChildren<QWidget*>("folderRow"))
            if (current(row)) names << row->findChild<QLabel*>("folderName")->text();
        return names;
    }
    QString status() const { return visible<QToolButton>("fileAccessHeading")->property("status").toString(); }

    static constexpr const char* service = "test.orvia.fileviews";
    TemporaryFolder folder;
    fs::path home;
    ui::QtExecutor main;
    std::unique_ptr<NetworkContext> network = std::make_unique<NetworkContext>(1);
    std::shared_ptr<TlsTransport> transport = std::make_shared<TlsTransport>(*network);
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    TestPhone phone;
    std::uint16_t controlPort = 0;
    std::uint16_t videoPort = 0;
    FakeHostServices services;
    std::shared_ptr<HostModel> model;
    ui::HostPanel* panel = nullptr;
    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<FileViewsConnection> connection;
};

TEST_F(FileAccessWiringTest, FoldersChosenInTheWindowsDialogBecomeAvailable) {
    EXPECT_EQ(status(), "Off");
    EXPECT_FALSE(visible<QWidget>("fileAccessContent"));
    model->fileLibrary().allowPeer(std::string(64, 'a'));
    settle();
    EXPECT_EQ(status(), "On");

    visible<QToolButton>("fileAccessHeading")->click();
    settle();
    EXPECT_TRUE(model->state().showingFileLibrary);
    ASSERT_TRUE(visible<QWidget>("personalFilesRow"));

    window->hide();
    visible<QPushButton>("addFolderButton")->click();
    ASSERT_TRUE(pump([&] { return dialog() != nullptr; }));
    EXPECT_TRUE(window->isVisible());
    QFileDialog* shown = dialog();
    EXPECT_EQ(shown->windowTitle(), "Available on Your iPhone");
    shown->setDirectory(QString::fromStdString(home.string()));
    shown->findChild<QLineEdit*>("fileNameEdit")->setText("\"Projects\" \"Music\"");
    static_cast<QDialog*>(shown)->accept();
    ASSERT_TRUE(pump([&] { return model->fileLibrary().folders().size() == 2; }));
    settle();
    EXPECT_EQ(folderNames(), (QStringList{"Projects", "Music"}));

    // The panel is free again: the next one opens, and cancelling it adds nothing.
    visible<QPushButton>("addFolderButton")->click();
    ASSERT_TRUE(pump([&] { return dialog() != nullptr; }));
    dialog()->reject();
    ASSERT_TRUE(pump([&] { return dialog() == nullptr; }));
    settle();
    EXPECT_EQ(model->fileLibrary().folders().size(), 2u);

    // A folder's remove button and "Turn Off" reach the library.
    ASSERT_EQ(folderNames(), (QStringList{"Projects", "Music"}));
    visible<QWidget>("folderRow")->findChild<QToolButton*>("removeFolderButton")->click();
    settle();
    EXPECT_EQ(folderNames(), QStringList{"Music"});
    visible<QPushButton>("turnOffButton")->click();
    settle();
    EXPECT_EQ(status(), "Off");
    EXPECT_TRUE(visible<QLabel>("fileAccessHint"));
    EXPECT_TRUE(model->fileLibrary().allowedPeers().empty());
}

TEST_F(FileAccessWiringTest, SendFilesOnTheConnectedRowOffersTheChosenFilesToThePhone) {
    model->sendFiles();
    settle();
    EXPECT_EQ(model->state().status, "Connect your iPhone first.");
    EXPECT_EQ(dialog(), nullptr);

    writeFile(home / "Report.pdf", toBytes("report"));
    writeFile(home / "notes.txt", toBytes("some notes"));
    phone.connect(controlPort, model->identity()->pin());
    auto hello = Hello::named("Ada's iPhone");
    hello.utilityVersion = 1;
    ASSERT_TRUE(pump([&] { return phone.awaitReady(0.01); }));
    phone.sendValue(MessageKind::hello, hello);
    ASSERT_TRUE(pump([&] { return phone.awaitKind(MessageKind::welcome, 0.01).has_value(); }));
    settle();

    // The row's menu, as the user opens it.
    QToolButton* options = nullptr;
    ASSERT_TRUE(pump([&] {
        settle();
        return (options = visible<QToolButton>("deviceOptions")) != nullptr && visible<QPushButton>("disconnectButton");
    }));
    QAction* send = options->menu()->actions().front();
    ASSERT_EQ(send->text(), QString::fromUtf8("Send Files to iPhone\u2026"));
    window->hide();
    send->trigger();
    ASSERT_TRUE(pump([&] { return dialog() != nullptr; }));
    EXPECT_TRUE(window->isVisible());
    QFileDialog* shown = dialog();
    EXPECT_EQ(shown->windowTitle(), "Make Files Available to Your iPhone");
    EXPECT_EQ(shown->fileMode(), QFileDialog::ExistingFiles);
    shown->setDirectory(QString::fromStdString(home.string()));
    shown->findChild<QLineEdit*>("fileNameEdit")->setText("\"Report.pdf\" \"notes.txt\"");
    static_cast<QDialog*>(shown)->accept();
    ASSERT_TRUE(pump([&] { return model->state().offeredFileCount == 2; }));

    const UtilityRequest request(UtilityRequest::Action::offeredFiles, Uuid::random());
    phone.sendValue(MessageKind::utility, request);
    std::optional<WireMessage> answer;
    ASSERT_TRUE(pump([&] { return (answer = phone.awaitKind(MessageKind::utilityResult, 0.01)).has_value(); }));
    const auto result = answer->decode<UtilityResult>();
    ASSERT_TRUE(result.offeredFiles);
    ASSERT_EQ(result.offeredFiles->size(), 2u);
    EXPECT_EQ((*result.offeredFiles)[0].name, "Report.pdf");
    EXPECT_EQ((*result.offeredFiles)[0].size, 6);
    EXPECT_EQ((*result.offeredFiles)[1].name, "notes.txt");
}

}  // namespace
}  // namespace orvia::testing
