// The host as the program runs it: the real adapters, the main loop, and an
// orderly stop on SIGTERM or SIGINT.
#include <asio/signal_set.hpp>

#include <algorithm>
#include <csignal>
#include <memory>

#include "app/controls_services.hpp"
#include "app/desktop_host.hpp"
#include "app/host_adapters.hpp"
#include "app/host_audio_services.hpp"
#include "app/program.hpp"
#include "app/standin_services.hpp"
#include "app/x11_capture.hpp"
#include "app/x11_input.hpp"
#include "base/asio_executor.hpp"
#include "base/log.hpp"
#include "base/main_loop.hpp"
#include "platform/avahi/avahi_service_advertiser.hpp"
#include "platform/dbus/logind_screen_locker.hpp"
#include "platform/dbus/logind_system_observer.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "platform/posix/downloads_directory.hpp"
#include "platform/posix/file_keychain.hpp"
#include "platform/posix/host_address.hpp"
#include "platform/posix/host_name.hpp"
#include "platform/pulse/virtual_microphone.hpp"
#include "platform/qt/qt_png_encoder.hpp"
#include "platform/x11/cached_permissions.hpp"
#include "platform/x11/x11_cursor_source.hpp"
#include "platform/x11/x11_grants_watch.hpp"
#include "platform/x11/x11_permissions.hpp"
#include "services/microphone/host_microphone_service.hpp"
#include "session/host_model.hpp"

namespace orvia {

HostAdapters makeHostAdapters(Executor& main, NetworkContext& network, bool diagnose, bool onDisplay) {
    HostAdapters adapters;
    HostEnvironment& environment = adapters.environment;
    environment.main = &main;
    environment.keychain = std::make_shared<FileKeychain>(FileKeychain::defaultRoot());
    adapters.keychainQueue = std::make_unique<SerialQueue>("dev.orvia.keychain", main.clocks());
    environment.keychainQueue = adapters.keychainQueue.get();
    environment.transport = std::make_shared<TlsTransport>(network);
    environment.advertiser = AvahiServiceAdvertiser::create();
    environment.systemObserver = LogindSystemObserver::create(main);
    // The grants are read off the main executor, when the watch tells of a
    // change; every check there (each input command's among them) answers
    // from the cache.
    adapters.permissions = CachedPermissions::start(main, std::make_unique<X11Permissions>(),
                                                    std::make_unique<X11Permissions>(),
                                                    std::make_unique<X11GrantsWatch>());
    environment.permissions = adapters.permissions;
    environment.screenLocker = LogindScreenLocker::create();
    environment.hostDisplayName = [] { return localizedHostName(); };
    environment.localHostAddress = [] { return localHostAddress(); };
    environment.downloadsDirectory = [] { return downloadsDirectory(); };
    // One store of the user defaults for the whole host, the microphone's
    // included: its writer goes with the adapters, after the model, and
    // writes every change asked before the program ends.
    const FileLibraryServices files = programFileLibraryServices(main);
    // One connection to the audio server for the Controls' devices and the
    // virtual microphone, which the host's audio-server layer runs from the
    // installed plug-in.
    adapters.audioServer = PulseConnection::open(std::nullopt, "Orvia");
    adapters.virtualMicrophone = makeVirtualMicrophone(adapters.audioServer, installedDriverFolder(), files.defaults);
    const auto& audioServer = adapters.audioServer;
    const auto& virtualMicrophone = adapters.virtualMicrophone;
    environment.services = standInServices();
    environment.services.fileOffers = fileOffersService(files);
    environment.services.utilities =
        controlsServices(main, environment.permissions, files, audioServer, virtualMicrophone.setupState);
    environment.services.systemMicrophoneDevice = [device = virtualMicrophone.device] { return device; };
    environment.services.microphone = [](std::shared_ptr<MicrophoneDevice> device) {
        return std::make_unique<HostMicrophoneService>(std::move(device));
    };
    environment.services.microphoneInstaller = virtualMicrophone.installer;
    environment.services.audio = [audioServer] { return makeHostAudio(audioServer); };
    if (onDisplay) environment.services.captureEngine = [](CaptureSinks sinks) { return makeX11CaptureEngine(std::move(sinks)); };
    environment.services.inputService = [&main, permissions = adapters.permissions] {
        return makeX11InputService(main, [permissions] { return permissions->accessibilityGranted(); });
    };
    environment.services.cursorSource = [] { return std::make_unique<X11CursorSource>(encodeRgbaPng); };
    environment.diagnostics = diagnose;

    return adapters;
}


int runHost(const std::vector<std::string>& arguments) {
    const bool diagnose = std::find(arguments.begin(), arguments.end(), "--diagnose-session") != arguments.end();
    diagnostics::setEnabled(diagnose);
    if (x11DisplayReachable()) return runDesktopHost(diagnose);
    const Logger log("Host");

    // One thread: the main loop serves the network while it has no work of
    // its own, so a message's handling on the main executor follows its
    // reading without waking another thread. The network goes last: work
    // still queued on the main loop may hold its connections.
    NetworkContext network(0);
    MainLoop main(network);
    HostAdapters adapters = makeHostAdapters(main, network, diagnose, false);
    HostEnvironment& environment = adapters.environment;

    std::shared_ptr<HostModel> model;
    main.post([&] {
        model = HostModel::create(environment, HostOptions{});
        adapters.permissions->setOnChange([&model] {
            if (model) model->refreshPermissions();
        });
        log.notice("Status: " + model->state().status);
        model->setOnChange([&log, last = model->state().status](const HostState& state) mutable {
            if (state.status == last) return;
            last = state.status;
            log.notice("Status: " + last);
        });
    });

    asio::signal_set signals(network.io(), SIGTERM, SIGINT);
    signals.async_wait([&](const asio::error_code& error, int) {
        if (error) return;
        main.post([&] {
            if (!model) return main.stop();
            model->quit([&] { main.stop(); });
        });
    });

    main.run();
    asio::error_code ignored;
    signals.cancel(ignored);
    network.stop();
    model.reset();
    return 0;
}

}  // namespace orvia
