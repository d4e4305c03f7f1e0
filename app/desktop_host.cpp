// The host as a desktop application: the Qt event loop is the main executor;
// the main window, the status icon and the volume panel follow the host.
#include "app/desktop_host.hpp"

#include <asio/signal_set.hpp>

#include <QApplication>
#include <QClipboard>
#include <csignal>
#include <memory>

#include "app/file_views.hpp"
#include "app/host_adapters.hpp"
#include "app/ui/host_panel.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/microphone_setup_view.hpp"
#include "app/ui/qt_executor.hpp"
#include "app/ui/single_instance.hpp"
#include "app/ui/status_icon.hpp"
#include "app/ui/volume_indicator.hpp"
#include "app/ui/volume_panel.hpp"
#include "base/log.hpp"
#include "platform/x11/cached_permissions.hpp"
#include "platform/posix/host_name.hpp"
#include "session/host_model.hpp"

namespace orvia {

// In the order of their making; they go in the reverse order. The network
// stops first (see the destructor) and goes last: work still queued on the
// main executor may hold its connections.
struct DesktopHost::Parts {
    const Logger log{"Host"};
    NetworkContext network{1};
    ui::QtExecutor main;
    HostAdapters adapters;
    std::shared_ptr<HostModel> model;
    std::function<void()> exit;
    bool quitting = false;
    ui::MicrophoneSetupActions microphone;
    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<FileViewsConnection> fileViews;  // goes before the window
    ui::VolumePanel volumePanel;
    std::unique_ptr<ui::VolumeIndicator> volume;
    std::unique_ptr<ui::StatusIcon> statusIcon;
    asio::signal_set termination{network.io(), SIGTERM, SIGINT};
};

DesktopHost::DesktopHost(bool diagnose, std::function<void()> exit) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.exit = std::move(exit);
    p.adapters = makeHostAdapters(p.main, p.network, diagnose, true);
    p.model = HostModel::create(p.adapters.environment, HostOptions{});
    const std::weak_ptr<HostModel> weak = p.model;
    p.log.notice("Status: " + p.model->state().status);
    // Asked on the main executor, as the window's clicks are; the grant is
    // recorded off it.
    const std::shared_ptr<Permissions> permissions = p.adapters.environment.permissions;

    const auto disconnect = [weak] {
        if (auto host = weak.lock()) {
            host->endRemoteSession(HostModel::stoppedOnMacText, Failure::Code::stopped, {.restoreInputDevice = true});
        }
    };
    const auto call = [weak](void (HostModel::*method)()) {
        return [weak, method] {
            if (auto host = weak.lock()) (host.get()->*method)();
        };
    };
    // A grant that the user gives shows as soon as it is recorded, not on the
    // next health tick; one given or taken outside the host, as soon as the
    // grants' watch sees it.
    p.adapters.permissions->setOnChange(call(&HostModel::refreshPermissions));
    const auto request = [permissions](void (Permissions::*method)()) {
        return [permissions, method] { (permissions.get()->*method)(); };
    };

    ui::HostPanelActions actions;
    actions.openPairing = call(&HostModel::openPairing);
    actions.cancelPairing = call(&HostModel::cancelPairing);
    actions.approveEnrollment = call(&HostModel::approveEnrollment);
    actions.removePeer = [weak](const std::string& pin) {
        if (auto host = weak.lock()) host->removePeer(pin);
    };
    actions.disconnect = disconnect;
    actions.sendFiles = call(&HostModel::sendFiles);
    actions.requestScreenRecording = request(&Permissions::requestScreenRecording);
    actions.requestAccessibility = request(&Permissions::requestAccessibility);
    actions.copyInvitation = [](const std::string& text) {
        QApplication::clipboard()->setText(QString::fromStdString(text));
    };
    actions.fileStatus = fileStatusActions(weak);
    actions.fileAccess = fileAccessActions(weak);
    auto* panel = new ui::HostPanel(actions, localizedHostName());
    ui::MicrophoneSetupActions& microphone = p.microphone;
    microphone.setUp = call(&HostModel::openMicrophoneSetup);
    microphone.setEnabled = [weak](bool enabled) {
        if (auto host = weak.lock()) host->setPhoneMicrophoneEnabled(enabled);
    };
    microphone.stop = [weak] {
        if (auto host = weak.lock()) host->stopPhoneMicrophone(true);
    };
    microphone.refresh = call(&HostModel::loadMicrophoneSettings);
    microphone.setShowing = [weak](bool showing) {
        if (auto host = weak.lock()) host->setShowingMicrophoneSetup(showing);
    };
    panel->setMicrophoneSetup(new ui::MicrophoneSetupView(p.main, microphone));
    p.window = std::make_unique<ui::MainWindow>(panel, [this] { quit(); });
    p.fileViews = std::make_unique<FileViewsConnection>(p.model, *p.window);
    panel->setState(p.model->state(), p.model->controllerPin());

    p.volume = std::make_unique<ui::VolumeIndicator>(p.main, p.volumePanel);
    p.model->setOnRemoteAudioAdjustment(
        [volume = p.volume.get()](const std::optional<UtilityStatus>& status) { volume->showVolume(status); });

    p.model->setOnChange([&log = p.log, window = p.window.get(), weak,
                          last = p.model->state().status](const HostState& state) mutable {
        if (state.status != last) {
            last = state.status;
            log.notice("Status: " + last);
        }
        const auto host = weak.lock();
        window->panel()->setState(state, host ? host->controllerPin() : std::nullopt);
    });

    p.statusIcon = std::make_unique<ui::StatusIcon>(
        [weak] { return weak.lock() ? weak.lock()->state() : HostState{}; },
        [this, disconnect](ui::StatusMenuAction action) {
            Parts& parts = *parts_;
            switch (action) {
                case ui::StatusMenuAction::open: parts.window->present(); break;
                case ui::StatusMenuAction::send: parts.model->sendFiles(); break;
                case ui::StatusMenuAction::disconnect: disconnect(); break;
                case ui::StatusMenuAction::reveal: parts.model->revealReceivedFiles(); break;
                case ui::StatusMenuAction::microphone:
                    ui::presentMicrophoneSetup(*parts.window, parts.microphone);
                    break;
                case ui::StatusMenuAction::quit: quit(); break;
                case ui::StatusMenuAction::none: break;
            }
        });

    p.termination.async_wait([this](const asio::error_code& error, int) {
        if (!error) parts_->main.post([this] { quit(); });
    });

    p.window->present();
}

DesktopHost::~DesktopHost() {
    asio::error_code ignored;
    parts_->termination.cancel(ignored);
    parts_->model->setOnChange({});
    parts_->model->setOnRemoteAudioAdjustment({});
    // From here nothing posts to the main executor from the network.
    parts_->network.stop();
}

HostModel& DesktopHost::model() { return *parts_->model; }

ui::MainWindow& DesktopHost::window() { return *parts_->window; }

void DesktopHost::quit() {
    Parts& p = *parts_;
    if (p.quitting) return;
    p.quitting = true;
    p.model->quit([exit = p.exit] {
        if (exit) exit();
    });
}

void DesktopHost::prepareApplication() {
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName("Orvia");
    QCoreApplication::setApplicationName("Orvia");
}

int runDesktopHost(bool diagnose) {
    int argc = 1;
    char name[] = "OrviaMac";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    DesktopHost::prepareApplication();
    // A host of this user runs already: it shows its window instead.
    const auto instance = ui::SingleInstance::claim(ui::SingleInstance::defaultSocketPath());
    if (!instance) {
        Logger("Host").notice("Orvia is already running; its window is brought forward.");
        return 0;
    }
    // Ends the event loop whatever is shown: QApplication::quit() would first
    // ask the windows to close, and the main window refuses (it hides).
    DesktopHost host(diagnose, [] { QCoreApplication::exit(0); });
    instance->setOnReopen([&host] { host.window().present(); });
    return QApplication::exec();
}

}  // namespace orvia
