#pragma once
// The host model of an in-process end-to-end test: its listeners on the real
// loopback TLS transport, a scripted test phone on the other side, fakes for
// the system around it.
#include <filesystem>
#include <memory>
#include <string>

#include "base/asio_executor.hpp"
#include "base/manual_executor.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "session/host_model.hpp"
#include "testing/fake_host_services.hpp"

namespace orvia::testing {

// The host's surroundings: the test's main executor, keychain and transport;
// fakes of the advertiser, the system observer, the permissions and the screen
// locker; `services`' factories; a machine named `displayName` at 127.0.0.1
// with `downloads` as its Downloads folder. The test replaces what it needs (a
// service factory, permissions it sets).
HostEnvironment loopbackHostEnvironment(Executor& main, std::shared_ptr<Keychain> keychain,
                                        std::shared_ptr<Transport> transport, FakeHostServices& services,
                                        std::string displayName, std::filesystem::path downloads);

// Takes such a host down in the order it needs: the model first, as a turn of
// the main executor while the network stands, then the transport, then the
// network context that runs it, once the work its threads left for the main
// executor has run.
void stopLoopbackHost(ManualExecutor& main, std::shared_ptr<HostModel>& model,
                      std::shared_ptr<TlsTransport>& transport, std::unique_ptr<NetworkContext>& network);

}  // namespace orvia::testing
