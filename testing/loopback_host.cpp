#include "testing/loopback_host.hpp"

#include <optional>
#include <utility>

#include "testing/fake_permissions.hpp"
#include "testing/fake_screen_locker.hpp"
#include "testing/fake_service_advertiser.hpp"
#include "testing/fake_system_observer.hpp"

namespace orvia::testing {

HostEnvironment loopbackHostEnvironment(Executor& main, std::shared_ptr<Keychain> keychain,
                                        std::shared_ptr<Transport> transport, FakeHostServices& services,
                                        std::string displayName, std::filesystem::path downloads) {
    HostEnvironment environment;
    environment.main = &main;
    environment.keychain = std::move(keychain);
    // The keychain is the test's, in memory or in a private folder.
    environment.keychainQueue = &main;
    environment.transport = std::move(transport);
    environment.advertiser = std::make_shared<FakeServiceAdvertiser>();
    environment.systemObserver = std::make_shared<FakeSystemObserver>();
    environment.permissions = std::make_shared<FakePermissions>();
    environment.screenLocker = std::make_shared<FakeScreenLocker>();
    environment.hostDisplayName = [name = std::move(displayName)] { return std::optional<std::string>(name); };
    environment.localHostAddress = [] { return std::string("127.0.0.1"); };
    environment.downloadsDirectory = [downloads = std::move(downloads)] { return downloads; };
    environment.services = services.factories();
    return environment;
}

void stopLoopbackHost(ManualExecutor& main, std::shared_ptr<HostModel>& model,
                      std::shared_ptr<TlsTransport>& transport, std::unique_ptr<NetworkContext>& network) {
    main.post([&] { model.reset(); });
    main.runUntilIdle();
    transport.reset();
    // Work the network threads posted while the host closed its channels holds
    // those channels; it must run (or go) while the context they live on stands.
    network->stop();
    main.runUntilIdle();
    network.reset();
}

}  // namespace orvia::testing
