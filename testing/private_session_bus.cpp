/*
 * Starts a dbus-daemon child and hands out a bus only once the daemon has printed its address.
 */
#include "testing/private_session_bus.hpp"

#include <vector>

namespace orvia::testing {

std::optional<PrivateSessionBus> PrivateSessionBus::start() {
    if (!programExists("dbus-daemon")) return std::nullopt;
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"},
        std::vector<std::string>{}, true);
    auto address = process->readLine(10);
    // Returning here destroys `process`, so a daemon without an address is not kept.
    if (!address || address->empty()) return std::nullopt;
    return PrivateSessionBus(std::move(process), std::move(*address));
}

}  // namespace orvia::testing
