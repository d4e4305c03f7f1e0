#pragma once
#include <memory>
#include <optional>
#include <string>

#include "testing/child_process.hpp"

namespace orvia::testing {

// A private D-Bus session bus for one test: `dbus-daemon --session` started
// by the test and stopped with it, never the machine's own buses.
class PrivateSessionBus {
public:
    // No bus when dbus-daemon is missing or does not report its address.
    static std::optional<PrivateSessionBus> start();

    const std::string& address() const { return address_; }

private:
    PrivateSessionBus(std::unique_ptr<ChildProcess> process, std::string address)
        : process_(std::move(process)), address_(std::move(address)) {}

    std::unique_ptr<ChildProcess> process_;
    std::string address_;
};

}  // namespace orvia::testing
