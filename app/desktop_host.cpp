// The host as a desktop application: the Qt event loop is the main executor;
// the main window, the status icon and the volume panel follow the host.
#include <asio/signal_set.hpp>

#include <QApplication>
#include <QClipboard>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <memory>

#include "app/desktop_host.hpp"
#include "app/file_views.hpp"
#include "app/host_adapters.hpp"
#include "app/ui/host_panel.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/microphone_setup_view.hpp"
#include "app/ui/qt_executor.hpp"
#include "app/ui/status_icon.hpp"
#include "app/ui/volume_indicator.hpp"
#include "app/ui/volume_panel.hpp"
#include "base/log.hpp"
#include "platform/posix/host_name.hpp"
#include "session/host_model.hpp"

namespace orvia {

int runDesktopHost(bool diagnose) {
    int argc = 1;
    char name[] = "OrviaMac";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName("Orvia");
    QCoreApplication::setApplicationName("Orvia");
    const Logger log("Host");

    ui::QtExecutor main;
    NetworkContext network(2);
    HostAdapters adapters = makeHostAdapters(main, network, diagnose, true);
    const std::shared_ptr<HostModel> model = HostModel::create(adapters.environment, HostOptions{});
    const std::weak_ptr<HostModel> weak = model;
    log.notice("Status: " + model->state().status);
    // Main executor only, as the host's own checker is.
    const std::shared_ptr<Permissions> permissions = adapters.environment.permissions;

    bool quitting = false;
    const auto quit = [&] {
        if (quitting) return;
        quitting = true;
        model->endRemoteSession(stoppedOnMac, Failure::Code::stopped, false, true);
        QTimer::singleShot(static_cast<int>(farewellSeconds * 1000), &application, [] { QApplication::quit(); });
    };
    const auto disconnect = [weak] {
        if (auto host = weak.lock()) host->endRemoteSession(stoppedOnMac, Failure::Code::stopped, false, true);
    };
    const auto call = [weak](void (HostModel::*method)()) {
        return [weak, method] {
            if (auto host = weak.lock()) (host.get()->*method)();
        };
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
    actions.requestScreenRecording = [permissions] { permissions->requestScreenRecording(); };
    actions.requestAccessibility = [permissions] { permissions->requestAccessibility(); };
    actions.copyInvitation = [](const std::string& text) {
        QApplication::clipboard()->setText(QString::fromStdString(text));
    };
    actions.fileStatus = fileStatusActions(weak);
    actions.fileAccess = fileAccessActions(weak);
    auto* panel = new ui::HostPanel(actions, localizedHostName());
    ui::MicrophoneSetupActions microphone;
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
    panel->setMicrophoneSetup(new ui::MicrophoneSetupView(main, microphone));
    ui::MainWindow window(panel, quit);
    const FileViewsConnection fileViews(model, window);
    panel->setState(model->state(), model->controllerPin());

    ui::VolumePanel volumePanel;
    ui::VolumeIndicator volume(main, volumePanel);
    model->setOnRemoteAudioAdjustment([&volume](const std::optional<UtilityStatus>& status) { volume.showVolume(status); });

    model->setOnChange([&log, &window, weak, last = model->state().status](const HostState& state) mutable {
        if (state.status != last) {
            last = state.status;
            log.notice("Status: " + last);
        }
        const auto host = weak.lock();
        window.panel()->setState(state, host ? host->controllerPin() : std::nullopt);
    });

    std::unique_ptr<ui::StatusIcon> statusIcon;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        statusIcon = std::make_unique<ui::StatusIcon>(
            [weak] { return weak.lock() ? weak.lock()->state() : HostState{}; },
            [&](ui::StatusMenuAction action) {
                switch (action) {
                    case ui::StatusMenuAction::open: window.present(); break;
                    case ui::StatusMenuAction::send: model->sendFiles(); break;
                    case ui::StatusMenuAction::disconnect: disconnect(); break;
                    case ui::StatusMenuAction::reveal: model->revealReceivedFiles(); break;
                    case ui::StatusMenuAction::microphone: ui::presentMicrophoneSetup(window, microphone); break;
                    case ui::StatusMenuAction::quit: quit(); break;
                    case ui::StatusMenuAction::none: break;
                }
            });
    }

    asio::signal_set termination(network.io(), SIGTERM, SIGINT);
    termination.async_wait([&](const asio::error_code& error, int) {
        if (!error) main.post(quit);
    });

    window.present();
    const int status = QApplication::exec();
    asio::error_code ignored;
    termination.cancel(ignored);
    model->setOnChange({});
    model->setOnRemoteAudioAdjustment({});
    return status;
}

}  // namespace orvia
