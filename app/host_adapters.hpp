#pragma once
#include <memory>

#include "base/asio_executor.hpp"
#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/pulse/virtual_microphone.hpp"
#include "session/host_environment.hpp"

namespace orvia {

class CachedPermissions;
class PulseConnection;

// The host's real adapters, built for the program's main executor, and what
// must live as long as they do.
struct HostAdapters {
    // The environment's keychain queue: it goes last, and drains as it goes,
    // so that every write asked of it reaches the disk.
    std::unique_ptr<SerialQueue> keychainQueue;
    HostEnvironment environment;
    std::shared_ptr<CachedPermissions> permissions;  // the environment's, with its change handler
    std::shared_ptr<PulseConnection> audioServer;
    VirtualMicrophone virtualMicrophone;
};

// `onDisplay`: the X display answers (the desktop application runs on it), so
// the capture engine is the display's; otherwise it refuses.
HostAdapters makeHostAdapters(Executor& main, NetworkContext& network, bool diagnose, bool onDisplay);

}  // namespace orvia
